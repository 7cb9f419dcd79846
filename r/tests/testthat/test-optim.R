# Against stats::optim where the method is the same, and against HS071's
# published optimum (f = 17.0140173 at x = (1, 4.7430, 3.8211, 1.3794)).
test_that("Nelder-Mead and L-BFGS find optim()'s Rosenbrock minimum", {
  nm <- optim(rosenbrock$x0, rosenbrock$fn, method = "Nelder-Mead",
              control = list(reltol = 1e-12, maxit = 5000))
  lb <- optim(rosenbrock$x0, rosenbrock$fn, rosenbrock$gr, method = "L-BFGS-B",
              control = list(factr = 1))
  z_nm <- zefra_optim(rosenbrock$x0, rosenbrock$fn, method = "LN_NELDERMEAD",
                      control = list(xtol_rel = 1e-10))
  z_lb <- zefra_optim(rosenbrock$x0, rosenbrock$fn, rosenbrock$gr, method = "LD_LBFGS",
                      control = list(xtol_rel = 1e-10))
  expect_equal(z_nm$par, nm$par, tolerance = 1e-3)
  expect_equal(z_lb$par, lb$par, tolerance = 1e-6)
  expect_equal(z_lb$value, lb$value, tolerance = 1e-8)
  expect_lt(z_nm$value, nm$value + 1e-8)
  # the library's own counts for these runs, as its C interface makes them
  expect_identical(z_nm$counts[["function"]], 267L)
  expect_identical(z_lb$counts, c(`function` = 56L, gradient = 56L))
  expect_identical(c(z_nm$convergence, z_lb$convergence), c(0L, 0L))
})

test_that("bounds: L-BFGS agrees with L-BFGS-B on a bounded Rosenbrock", {
  lb <- optim(c(-1.2, 2), rosenbrock$fn, rosenbrock$gr, method = "L-BFGS-B",
              lower = c(-2, 1.5), upper = c(2, 3), control = list(factr = 1))
  z <- zefra_optim(c(-1.2, 2), rosenbrock$fn, rosenbrock$gr, method = "LD_LBFGS",
                   lower = c(-2, 1.5), upper = c(2, 3), control = list(xtol_rel = 1e-12))
  expect_equal(z$par, lb$par, tolerance = 1e-7)
  expect_identical(z$par[[2]], 1.5)
})

test_that("the constrained methods reach HS071's optimum", {
  for (method in c("LN_COBYLA", "LD_SLSQP", "LD_AUGLAG", "LN_AUGLAG")) {
    r <- run_hs071(method, list(xtol_rel = 1e-10, maxeval = 20000))
    expect_equal(r$value, hs071$fmin, tolerance = 1e-7, label = method)
    expect_equal(r$par, c(1, 4.742999643, 3.821149977, 1.379408293), tolerance = 1e-5,
                 label = method)
    expect_identical(r$convergence, 0L, label = method)
    expect_identical(r$maxcv, 0)
  }
})

test_that("a vector constraint's Jacobian is read row by row", {
  # both constraints active at (0.5, 0.5); the Jacobian is not symmetric
  for (method in c("LD_SLSQP", "LD_MMA", "LD_CCSAQ")) {
    r <- zefra_optim(c(0, 0), function(x) (x[1] - 2)^2 + (x[2] - 1)^2,
                     function(x) c(2 * (x[1] - 2), 2 * (x[2] - 1)), method = method,
                     ineq = function(x) c(x[1] + x[2] - 1, 2 * x[1] - x[2] - 0.5),
                     ineq_jac = function(x) rbind(c(1, 1), c(2, -1)),
                     control = list(xtol_rel = 1e-10, constraint_tol = 1e-6))
    expect_equal(r$par, c(0.5, 0.5), tolerance = 1e-6, label = method)
    expect_identical(r$convergence, 0L, label = method)
  }
})

test_that("without settings a run stops at xtol_rel = 1e-8 within 1000 (n + 1) evaluations", {
  implicit <- zefra_optim(rosenbrock$x0, rosenbrock$fn)
  explicit <- zefra_optim(rosenbrock$x0, rosenbrock$fn,
                          control = list(xtol_rel = 1e-8, maxeval = 3000))
  expect_identical(implicit[c("par", "counts", "status")], explicit[c("par", "counts", "status")])
  budget <- zefra_optim(c(1, 1), function(x) sum(x^2), lower = -2, upper = 2,
                        method = "GN_ESCH", control = list(seed = 1))
  expect_identical(budget$counts[["function"]], 3000L)
})
