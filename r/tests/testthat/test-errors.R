sphere <- function(x) sum((x - 0.5)^2)

test_that("an error in a callback stops the run at once and is raised as it was", {
  calls <- 0L
  failing <- function(x) {
    calls <<- calls + 1L
    if (calls == 5L) stop(structure(class = c("my_error", "error", "condition"),
                                    list(message = "broken model", call = NULL)))
    sphere(x)
  }
  expect_error(zefra_optim(c(2, 2), failing, method = "LN_NELDERMEAD"), "broken model",
               class = "my_error")
  expect_identical(calls, 5L)
  # the gradient and the constraints too, and a warning turned into an error
  expect_error(zefra_optim(c(2, 2), sphere, function(x) stop("no gradient here"),
                           method = "LD_LBFGS"), "no gradient here")
  expect_error(zefra_optim(c(2, 2), sphere, method = "LN_COBYLA",
                           ineq = function(x) if (x[1] < 1.9) stop("bad constraint") else -1),
               "bad constraint")
  local({
    old <- options(warn = 2)
    on.exit(options(old))
    expect_error(zefra_optim(c(2, 2), function(x) { warning("careful"); 1 }), "careful")
  })
  # nothing more is called once a callback has failed: the constraint of the same point neither
  calls <- 0L
  ineq_calls <- 0L
  at_failure <- NA
  expect_error(zefra_optim(c(2, 2), function(x) {
    calls <<- calls + 1L
    if (calls == 3L) {
      at_failure <<- ineq_calls
      stop("objective failed")
    }
    sphere(x)
  }, method = "LN_COBYLA", ineq = function(x) {
    ineq_calls <<- ineq_calls + 1L
    if (calls >= 3L) stop("called after the failure")
    -1
  }), "objective failed")
  expect_identical(ineq_calls, at_failure)
  # the next run is not affected
  expect_identical(zefra_optim(c(2, 2), sphere, method = "LN_NELDERMEAD")$convergence, 0L)
})

test_that("callbacks that return the wrong thing are errors that say so", {
  cases <- list(
    list(fn = function(x) "a", gr = NULL, method = "LN_BOBYQA", ineq = NULL,
         error = "fn must return 1 number"),
    list(fn = function(x) c(1, 2), gr = NULL, method = "LN_BOBYQA", ineq = NULL,
         error = "fn must return 1 number"),
    list(fn = sphere, gr = function(x) 1, method = "LD_LBFGS", ineq = NULL,
         error = "gr must return 2 numbers"),
    list(fn = sphere, gr = function(x) 2 * x, method = "LD_SLSQP", ineq = function(x) x,
         ineq_jac = function(x) diag(3), error = "ineq_jac must return a 2 x 2 matrix"))
  for (case in cases) {
    expect_error(zefra_optim(c(2, 2), case$fn, case$gr, method = case$method,
                             ineq = case$ineq, ineq_jac = case$ineq_jac), case$error)
  }
})

test_that("bad arguments are refused before the run", {
  cases <- list(
    list(args = list(par = c(1, NaN)), error = "par must be one or more finite numbers"),
    list(args = list(method = "LN_NOPE"), error = "unknown method \"LN_NOPE\""),
    list(args = list(control = list(xtolrel = 1)), error = "unknown control entries: xtolrel"),
    list(args = list(method = "LD_LBFGS"), error = "method LD_LBFGS uses gradients: give gr"),
    list(args = list(method = "AUGLAG"), error = "local optimizer must be specified for AUGLAG"),
    list(args = list(lower = 3), error = "bounds 0 fail 3 <= 2 <= inf"),
    list(args = list(control = list(xtol_abs = c(1, 2, 3))), error = "1 or 2 values"),
    list(args = list(control = list(local_control = list(maxeval = 3))),
         error = "needs control\\$local_method"),
    list(args = list(control = list(local_method = "LN_BOBYQA", local_control = list(seed = 3))),
         error = "unknown local_control entries: seed"),
    list(args = list(control = list(maxeval = 1e10)), error = "whole number below 2\\^31"),
    list(args = list(control = list(population = -1)), error = "whole number below 2\\^31"),
    list(args = list(method = "LN_NEWUOA", ineq = function(x) x[1]),
         error = "invalid algorithm for constraints"))
  for (case in cases) {
    args <- utils::modifyList(list(par = c(2, 2), fn = sphere), case$args)
    expect_error(do.call(zefra_optim, args), case$error)
  }
})
