# The same runs as the C library's: ZEFRA_HS071_REFERENCE names the output of
# the reference program built against the C library.
test_that("HS071 and Rosenbrock give the C library's runs bit for bit", {
  file <- Sys.getenv("ZEFRA_HS071_REFERENCE")
  skip_if(file == "", "ZEFRA_HS071_REFERENCE is not set")
  lines <- readLines(file)
  expect_length(lines, 9L)
  for (line in lines) {
    w <- strsplit(line, " ")[[1]]
    problem <- w[1]; method <- w[2]; local <- w[3]
    if (problem == "hs071") {
      control <- list(xtol_rel = 1e-10, maxeval = if (method == "GN_ISRES") 3000 else 20000,
                      seed = if (method == "GN_ISRES") 42 else 1)
      if (local != "-") {
        control$local_method <- local
        control$local_control <- list(xtol_rel = 1e-10)
      }
      r <- run_hs071(method, control)
    } else {
      r <- zefra_optim(rosenbrock$x0, rosenbrock$fn, rosenbrock$gr, method = method,
                       control = list(xtol_rel = 1e-10, maxeval = 20000, seed = 1))
    }
    expect_identical(run_line(problem, method, local, r), line)
  }
})
