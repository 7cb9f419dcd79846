# The same runs as the C library's: ZEFRA_HS071_REFERENCE names the output of
# the reference program built against the C library.
test_that("HS071, Rosenbrock and every setting give the C library's runs bit for bit", {
  file <- Sys.getenv("ZEFRA_HS071_REFERENCE")
  skip_if(file == "", "ZEFRA_HS071_REFERENCE is not set")
  lines <- readLines(file)
  expect_length(lines, 18L)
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
    } else if (problem == "sphere") {
      # one setting by its name, "name=value,value2" (a vector takes both)
      setting <- strsplit(local, "=", fixed = TRUE)[[1]]
      value <- as.double(strsplit(setting[2], ",", fixed = TRUE)[[1]])
      control <- list(maxeval = 1000, seed = 3)
      if (!setting[1] %in% c("xtol_rel", "xtol_abs")) control$xtol_rel <- 1e-4
      control[[setting[1]]] <- if (setting[1] %in% c("xtol_abs", "initial_step", "x_weights"))
        value else value[1]
      r <- zefra_optim(c(2, 2), shifted_sphere, lower = -3, upper = 3, method = method,
                       control = control)
    } else {
      r <- zefra_optim(rosenbrock$x0, rosenbrock$fn, rosenbrock$gr, method = method,
                       control = list(xtol_rel = 1e-10, maxeval = 20000, seed = 1))
    }
    expect_identical(run_line(problem, method, local, r), line)
  }
})
