# HS071 and Rosenbrock, written with the operations in the order of the C
# reference program (octave/tests/hs071_reference.c in the repository), so that
# the same method gives the same points bit for bit.
hs071 <- list(
  fn = function(x) x[1] * x[4] * (x[1] + x[2] + x[3]) + x[3],
  gr = function(x) c(x[4] * (x[1] + x[1] + x[2] + x[3]), x[1] * x[4], x[1] * x[4] + 1,
                     x[1] * (x[1] + x[2] + x[3])),
  ineq = function(x) 25 - x[1] * x[2] * x[3] * x[4],
  ineq_jac = function(x) -c(x[2] * x[3] * x[4], x[1] * x[3] * x[4], x[1] * x[2] * x[4],
                            x[1] * x[2] * x[3]),
  eq = function(x) x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[4] * x[4] - 40,
  eq_jac = function(x) 2 * x,
  x0 = c(1, 5, 5, 1),
  fmin = 17.0140172891563)

rosenbrock <- list(
  fn = function(x) {
    a <- x[2] - x[1] * x[1]
    b <- 1 - x[1]
    100 * a * a + b * b
  },
  gr = function(x) {
    a <- x[2] - x[1] * x[1]
    c(-400 * x[1] * a - 2 * (1 - x[1]), 200 * a)
  },
  x0 = c(-1.2, 1))

shifted_sphere <- function(x) (x[1] - 0.5) * (x[1] - 0.5) + (x[2] + 0.25) * (x[2] + 0.25) + 10

run_hs071 <- function(method, control = list(), ...) {
  zefra_optim(hs071$x0, hs071$fn, hs071$gr, lower = 1, upper = 5, ineq = hs071$ineq,
              ineq_jac = hs071$ineq_jac, eq = hs071$eq, eq_jac = hs071$eq_jac,
              method = method, control = control, ...)
}

# One line as the reference program prints it.
run_line <- function(problem, method, local, r) {
  paste(problem, method, local, r$status, r$counts[["function"]],
        paste(sprintf("%a", c(r$value, r$par)), collapse = " "))
}
