# A vectorized objective (one point a row) receives the sets of points the
# methods evaluate together; the run is the serial one.
ackley <- function(X) {
  X <- matrix(X, ncol = 2)
  -20 * exp(-0.2 * sqrt(0.5 * (X[, 1]^2 + X[, 2]^2))) -
    exp(0.5 * (cos(2 * pi * X[, 1]) + cos(2 * pi * X[, 2]))) + exp(1) + 20
}

test_that("vectorized and clustered objectives give the serial run", {
  for (method in c("GN_DIRECT_L", "GN_CRS2_LM", "GN_ISRES", "LN_NELDERMEAD")) {
    control <- list(maxeval = 500, seed = 5)
    serial <- zefra_optim(c(1.3, -0.7), function(x) ackley(x), lower = -3, upper = 3,
                          method = method, control = control)
    sizes <- integer()
    vec <- zefra_optim(c(1.3, -0.7), function(X) {
      sizes <<- c(sizes, nrow(X))
      ackley(X)
    }, lower = -3, upper = 3, method = method, control = c(control, vectorized = TRUE))
    expect_identical(vec[c("par", "value", "counts", "status")],
                     serial[c("par", "value", "counts", "status")], label = method)
    expect_gt(max(sizes), 1L)
  }
  skip_on_os("windows")
  cl <- parallel::makeForkCluster(2L)
  on.exit(parallel::stopCluster(cl))
  serial <- zefra_optim(c(1.3, -0.7), function(x) ackley(x), lower = -3, upper = 3,
                        method = "GN_DIRECT_L", control = list(maxeval = 300))
  for (vectorized in c(FALSE, TRUE)) {
    par <- zefra_optim(c(1.3, -0.7), function(x) ackley(x), lower = -3, upper = 3,
                       method = "GN_DIRECT_L",
                       control = list(maxeval = 300, cluster = cl, vectorized = vectorized))
    expect_identical(par[c("par", "value", "counts")], serial[c("par", "value", "counts")])
  }
  expect_error(zefra_optim(c(1.3, -0.7), function(x) stop("worker failed"), lower = -3,
                           upper = 3, method = "GN_DIRECT_L", control = list(cluster = cl)),
               "worker failed")
})
