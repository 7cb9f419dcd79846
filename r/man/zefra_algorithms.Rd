\name{zefra_algorithms}
\alias{zefra_algorithms}
\title{The Library's Algorithms}
\description{The 44 algorithm names that \code{\link{zefra_optim}} accepts as
\code{method} and \code{control$local_method}, with a description of each.}
\usage{zefra_algorithms()}
\value{A data frame with columns \code{name} and \code{description}. A name
starts with \code{G} (global) or \code{L} (local), then \code{N} (no
derivatives) or \code{D} (uses \code{gr}); \code{AUGLAG}, \code{AUGLAG_EQ},
\code{G_MLSL} and \code{G_MLSL_LDS} run the local optimizer given by
\code{control$local_method}.}
\examples{head(zefra_algorithms())}
