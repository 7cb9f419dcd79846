sphere <- function(x) sum((x - c(0.5, -0.25))^2)
sphere_gr <- function(x) 2 * (x - c(0.5, -0.25))

test_that("every algorithm runs by name", {
  algs <- zefra_algorithms()
  expect_identical(nrow(algs), 44L)
  for (method in setdiff(algs$name, "LD_LBFGS_VERLUND")) {
    control <- list(maxeval = 4000, xtol_rel = 1e-8, seed = 7)
    if (method %in% c("AUGLAG", "AUGLAG_EQ", "G_MLSL", "G_MLSL_LDS")) {
      control$local_method <- "LN_BOBYQA"
      control$local_control <- list(xtol_rel = 1e-8)
    }
    r <- zefra_optim(c(1, 1), sphere, sphere_gr, lower = -2, upper = 2, method = method,
                     control = control)
    expect_lt(r$value, 1e-2, label = method)
    expect_true(r$status > 0, label = method)
  }
  expect_error(zefra_optim(c(1, 1), sphere, sphere_gr, method = "LD_LBFGS_VERLUND"),
               "invalid arguments")
})

test_that("each stopping criterion ends the run with its code", {
  cases <- list(
    list(control = list(stopval = 1.1, maxeval = 1000), status = 2L),
    list(control = list(ftol_rel = 1e-3, maxeval = 1000), status = 3L),
    list(control = list(ftol_abs = 1e-6, maxeval = 1000), status = 3L),
    list(control = list(xtol_rel = 1e-4, maxeval = 1000), status = 4L),
    list(control = list(xtol_abs = 1e-4, maxeval = 1000), status = 4L),
    list(control = list(xtol_rel = 1e-15, maxeval = 17), status = 5L),
    list(control = list(xtol_rel = 1e-15, maxtime = 0.05), status = 6L))
  for (case in cases) {
    slow <- if (!is.null(case$control$maxtime)) function(x) {
      Sys.sleep(0.002)
      sphere(x) + 1
    } else function(x) sphere(x) + 1
    r <- zefra_optim(c(2, 2), slow, method = "LN_NELDERMEAD", control = case$control)
    label <- paste(names(case$control), collapse = "+")
    expect_identical(r$status, case$status, label = label)
    expect_identical(r$convergence, if (case$status >= 5L) 1L else 0L, label = label)
  }
  r <- zefra_optim(c(2, 2), sphere, method = "LN_NELDERMEAD", control = list(maxeval = 17))
  expect_identical(r$counts[["function"]], 17L)
  expect_match(r$message, "evaluation budget")
})

test_that("a global method's budget is its normal end", {
  r <- zefra_optim(c(1, 1), sphere, lower = -2, upper = 2, method = "GN_DIRECT_L",
                   control = list(maxeval = 300))
  expect_identical(c(r$status, r$convergence), c(5L, 0L))
  expect_identical(r$counts[["function"]], 300L)
})

test_that("maximize, named parameters and names of par", {
  r <- zefra_optim(c(a = 1, b = 1), function(x) -sphere(x) + x[["a"]] * 0, method = "LN_SBPLX",
                   control = list(maximize = TRUE, xtol_rel = 1e-10))
  expect_equal(r$par, c(a = 0.5, b = -0.25), tolerance = 1e-7)
  expect_identical(names(r$par), c("a", "b"))
  # MMA's inner dual optimizer takes settings by named parameters
  r1 <- zefra_optim(c(1, 1), sphere, sphere_gr, method = "LD_MMA", lower = -2, upper = 2,
                    control = list(params = list(inner_maxeval = 1), xtol_rel = 1e-10))
  r2 <- zefra_optim(c(1, 1), sphere, sphere_gr, method = "LD_MMA", lower = -2, upper = 2,
                    control = list(xtol_rel = 1e-10))
  expect_equal(r2$par, c(0.5, -0.25), tolerance = 1e-7)
  expect_false(identical(r1$par, r2$par))
})

test_that("seeds make the stochastic methods reproducible", {
  run <- function(control) zefra_optim(c(1, 1), sphere, lower = -2, upper = 2,
                                       method = "GN_CRS2_LM",
                                       control = c(list(maxeval = 200), control))$par
  expect_identical(run(list(seed = 3)), run(list(seed = 3)))
  expect_false(identical(run(list(seed = 3)), run(list(seed = 4))))
  set.seed(11); a <- run(list())
  set.seed(11); b <- run(list())
  expect_identical(a, b)
})

test_that("a run that never saw a finite value is a failure, with the library's reason", {
  r <- zefra_optim(c(1, 1), function(x) Inf, method = "LN_NELDERMEAD")
  expect_identical(c(r$value, r$status, r$convergence), c(Inf, -1, 4))
  expect_match(r$message, "the method failed: the objective returned NaN or +inf", fixed = TRUE)
})

test_that("an infeasible problem is not a success", {
  sq <- function(x) x[1] * x[1] + x[2] * x[2]
  cases <- list(
    # two contradictory inequalities: x1 >= 3 and x1 <= 2
    list(args = list(method = "LN_COBYLA", ineq = function(x) c(3 - x[1], x[1] - 2)),
         status = 4L, maxcv = 0.5),
    # an equality beyond the bounds: |x1 - 5| = 2 at best
    list(args = list(method = "LN_COBYLA", lower = -3, upper = 3, eq = function(x) x[1] - 5),
         status = 4L, maxcv = 2),
    # a constraint without a value: a global method's budget is no success then
    list(args = list(method = "GN_ISRES", lower = -2, upper = 2, ineq = function(x) NaN),
         status = 5L, maxcv = Inf))
  for (case in cases) {
    r <- do.call(zefra_optim, c(list(c(1.5, 0), sq), case$args,
                                list(control = list(maxeval = 2000, seed = 1))))
    expect_identical(c(r$status, r$convergence), c(case$status, 2L), label = case$args$method)
    expect_equal(r$maxcv, case$maxcv, tolerance = 1e-6)
    expect_match(r$message, sprintf("the constraints could not be satisfied: largest violation %g",
                                    signif(r$maxcv, 6)), fixed = TRUE)
  }
})
