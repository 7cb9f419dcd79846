test_that("an interrupt stops the run and returns the best point so far", {
  seen <- list(f = Inf, x = NULL)
  calls <- 0L
  fn <- function(x) {
    calls <<- calls + 1L
    f <- (x[1] - 3)^2 + (x[2] + 1)^2
    if (f < seen$f) seen <<- list(f = f, x = x)
    if (calls == 12L) tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(0.01)  # the signal arrives while R runs this closure
    f
  }
  r <- zefra_optim(c(0, 0), fn, method = "LN_NELDERMEAD")
  expect_identical(c(r$status, r$convergence), c(-5L, 3L))
  expect_match(r$message, "interrupted")
  expect_identical(r$value, seen$f)
  expect_identical(r$par, seen$x)
  expect_lte(calls, 13L)
})
