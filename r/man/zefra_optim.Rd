\name{zefra_optim}
\alias{zefra_optim}
\title{General-Purpose Optimization with the Zefra Library}
\description{
Minimizes (or maximizes) \code{fn} over \code{par} with one of the library's
44 algorithms, within bounds and subject to nonlinear inequality and equality
constraints, in the shape of \code{\link[stats]{optim}}.
}
\usage{
zefra_optim(par, fn, gr = NULL, ..., lower = -Inf, upper = Inf,
            ineq = NULL, ineq_jac = NULL, eq = NULL, eq_jac = NULL,
            method = "LN_BOBYQA", control = list())
}
\arguments{
  \item{par}{starting point (names are kept and passed on to \code{fn}).}
  \item{fn}{the objective: \code{fn(x, ...)} returns one number. With
    \code{control$vectorized = TRUE} it receives a matrix, one point a row,
    and returns one value per row.}
  \item{gr}{the gradient \code{gr(x, ...)} (a vector of \code{length(par)});
    required by the gradient-based methods (names with \code{D} as second
    letter, or a gradient-based \code{local_method}).}
  \item{...}{further arguments of \code{fn}, \code{gr} and the constraints.}
  \item{lower, upper}{bounds, recycled to \code{length(par)}.}
  \item{ineq}{\code{ineq(x, ...)} returns a vector whose entries must be
    \code{<= 0}.}
  \item{ineq_jac}{its Jacobian: a matrix with one row per constraint (a vector
    for one constraint).}
  \item{eq}{\code{eq(x, ...)} returns a vector whose entries must be \code{0}.}
  \item{eq_jac}{its Jacobian.}
  \item{method}{an algorithm name, see \code{\link{zefra_algorithms}}.}
  \item{control}{a list of the library's settings by their names:
    \code{stopval}, \code{ftol_rel}, \code{ftol_abs}, \code{xtol_rel},
    \code{xtol_abs}, \code{x_weights}, \code{maxeval}, \code{maxtime},
    \code{population}, \code{vector_storage}, \code{initial_step},
    \code{params} (a named list of the algorithm's named parameters);
    \code{local_method} and \code{local_control} (the same settings for the
    local optimizer of a composite method); \code{seed}; \code{constraint_tol}
    (the tolerance of each constraint, default \code{1e-8});
    \code{maximize}; \code{vectorized}; \code{cluster} (a cluster of package
    parallel that evaluates the sets of points of the methods that evaluate
    several points at once). An unknown name is an error. Without a
    tolerance, \code{xtol_rel = 1e-8}; without \code{maxeval} or
    \code{maxtime}, \code{maxeval = 1000 * (length(par) + 1)}; without
    \code{seed}, one is drawn from R's generator, so \code{set.seed} makes the
    stochastic methods reproducible.}
}
\value{
A list with \code{par}, \code{value}, \code{counts} (evaluations of
\code{fn} and of \code{gr}), \code{convergence}, \code{message},
\code{status} (the library's result code) and \code{status_name},
\code{maxcv} (the largest violation of a bound or of a constraint beyond its
tolerance, 0 when every one holds) and \code{method}.

\code{convergence} is 0 when the run ended on its own convergence criterion
or the stop value, or on its budget for a global method (whose normal end is
its budget), and the returned point satisfies every constraint within its
tolerance. Otherwise it is 1 (a local method used up its budget), 2 (the
constraints are not satisfied), 3 (the run was stopped, by an interrupt for
instance) or 4 (the method failed).

An error in \code{fn}, \code{gr} or a constraint stops the run and is raised
again as it was. An interrupt stops the run, which returns the best point
found so far with \code{convergence = 3}.
}
\seealso{\code{\link[stats]{optim}}}
\examples{
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
zefra_optim(c(-1.2, 1), fr)$par
# HS071: a product bound and a sphere
zefra_optim(c(1, 5, 5, 1), function(x) x[1] * x[4] * sum(x[1:3]) + x[3],
            lower = 1, upper = 5, ineq = function(x) 25 - prod(x),
            eq = function(x) sum(x^2) - 40, method = "LN_COBYLA")$value
}
