# zefra_optim(): the library's optimizer in the shape of stats::optim().

# Settings passed to the library under their own names.
.scalar_settings <- c("stopval", "ftol_rel", "ftol_abs", "xtol_rel", "maxeval", "maxtime",
                      "population", "vector_storage")
.vector_settings <- c("xtol_abs", "x_weights", "initial_step")
.settings <- c(.scalar_settings, .vector_settings, "params")
.counts <- c("maxeval", "population", "vector_storage")
.tolerances <- c("stopval", "ftol_rel", "ftol_abs", "xtol_rel", "xtol_abs")
.control_names <- c(.settings, "local_method", "local_control", "seed", "constraint_tol",
                    "maximize", "vectorized", "cluster")

# Result codes of the library.
.codes <- c(FAILURE = -1L, INVALID_ARGS = -2L, OUT_OF_MEMORY = -3L, ROUNDOFF_LIMITED = -4L,
            FORCED_STOP = -5L, SUCCESS = 1L, STOPVAL_REACHED = 2L, FTOL_REACHED = 3L,
            XTOL_REACHED = 4L, MAXEVAL_REACHED = 5L, MAXTIME_REACHED = 6L)
.reasons <- c(
  "-1" = "the method failed",
  "-2" = "invalid arguments",
  "-3" = "memory ran out",
  "-4" = "rounding errors prevented further progress",
  "-5" = "the run was stopped",
  "1" = "the method converged",
  "2" = "the stop value was reached",
  "3" = "the objective tolerance (ftol_rel or ftol_abs) was met",
  "4" = "the x tolerance (xtol_rel or xtol_abs) was met",
  "5" = "the evaluation budget (maxeval) was used up",
  "6" = "the time budget (maxtime) was used up")

# The library's 44 algorithms: name and description.
zefra_algorithms <- function() .Call(zefra_r_algorithms)

.uses_gradient <- function(method) substr(method, 2L, 2L) == "D"

.check_method <- function(method, what) {
  if (!is.character(method) || length(method) != 1L || is.na(method))
    stop(sprintf("%s must be one algorithm name", what), call. = FALSE)
  known <- zefra_algorithms()$name
  if (!method %in% known)
    stop(sprintf("unknown %s \"%s\"; zefra_algorithms() lists the names", what, method),
         call. = FALSE)
  method
}

# The library's settings from a control list, checked and with vectors of n.
.settings_list <- function(control, n, where, allowed = .control_names) {
  unknown <- setdiff(names(control), allowed)
  if (length(unknown))
    stop(sprintf("unknown %s entries: %s", where, paste(unknown, collapse = ", ")),
         call. = FALSE)
  s <- list()
  for (name in intersect(names(control), .scalar_settings)) {
    v <- control[[name]]
    if (!is.numeric(v) || length(v) != 1L || is.na(v))
      stop(sprintf("%s$%s must be one number", where, name), call. = FALSE)
    if (name %in% .counts && (v != round(v) || abs(v) > .Machine$integer.max ||
                              (v < 0 && name != "maxeval")))
      stop(sprintf("%s$%s must be a whole number below 2^31", where, name), call. = FALSE)
    s[[name]] <- as.double(v)
  }
  for (name in intersect(names(control), .vector_settings)) {
    v <- control[[name]]
    if (!is.numeric(v) || !length(v) %in% c(1L, n))
      stop(sprintf("%s$%s must have 1 or %d values", where, name, n), call. = FALSE)
    s[[name]] <- rep_len(as.double(v), n)
  }
  if (!is.null(control$params)) {
    p <- unlist(control$params)
    if (!is.numeric(p) || is.null(names(p)) || any(names(p) == ""))
      stop(sprintf("%s$params must be a named list of numbers", where), call. = FALSE)
    s$params <- vapply(p, as.double, 0)
  }
  s
}

.check_values <- function(v, len, what) {
  if (is.logical(v) && all(is.na(v))) v <- as.double(v)  # NA: no value here
  if (!is.numeric(v) || length(v) != len)
    stop(sprintf("%s must return %d number%s, not %s", what, len, if (len == 1L) "" else "s",
                 paste(deparse(v, nlines = 1L), collapse = "")), call. = FALSE)
  as.double(v)
}

.check_jacobian <- function(J, m, n, what) {
  if (m == 1L && is.null(dim(J))) J <- matrix(J, 1L, length(J))
  if (!is.numeric(J) || !identical(dim(J), c(m, n)))
    stop(sprintf("%s must return a %d x %d matrix", what, m, n), call. = FALSE)
  as.double(t(J))  # row after row, as the library reads it
}

zefra_optim <- function(par, fn, gr = NULL, ..., lower = -Inf, upper = Inf,
                        ineq = NULL, ineq_jac = NULL, eq = NULL, eq_jac = NULL,
                        method = "LN_BOBYQA", control = list()) {
  par_names <- names(par)
  par <- as.double(par)
  n <- length(par)
  if (n == 0L || any(!is.finite(par))) stop("par must be one or more finite numbers", call. = FALSE)
  fn <- match.fun(fn)
  method <- .check_method(method, "method")
  if (!is.list(control)) stop("control must be a list", call. = FALSE)
  settings <- .settings_list(control, n, "control")
  if (!any(.tolerances %in% names(settings))) settings$xtol_rel <- 1e-8
  if (is.null(settings$maxeval) && is.null(settings$maxtime))
    settings$maxeval <- 1000 * (n + 1)
  local <- NULL
  if (!is.null(control$local_method)) {
    local <- list(method = .check_method(control$local_method, "local_method"),
                  settings = .settings_list(control$local_control, n, "local_control", .settings))
  } else if (!is.null(control$local_control)) {
    stop("control$local_control needs control$local_method", call. = FALSE)
  }
  gradient <- .uses_gradient(method) || (!is.null(local) && .uses_gradient(local$method))
  if (gradient && is.null(gr))
    stop(sprintf("method %s uses gradients: give gr", method), call. = FALSE)
  vectorized <- isTRUE(control$vectorized)
  cluster <- control$cluster
  maximize <- isTRUE(control$maximize)
  lower <- rep_len(as.double(lower), n)
  upper <- rep_len(as.double(upper), n)
  ctol <- if (is.null(control$constraint_tol)) 1e-8 else as.double(control$constraint_tol)
  if (any(is.na(ctol)) || any(ctol < 0))
    stop("control$constraint_tol must be numbers >= 0", call. = FALSE)
  seed <- control$seed
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)

  # The first condition a callback meets stops the run; it is raised afterwards.
  state <- new.env(parent = emptyenv())
  keep <- function(cond) {
    state$condition <- cond
    NULL
  }
  guard <- function(expr) tryCatch(expr, error = keep, interrupt = keep)
  point <- function(x) {
    names(x) <- par_names
    x
  }
  value_at <- if (vectorized) {
    function(x) fn(matrix(x, 1L, n, dimnames = list(NULL, par_names)), ...)
  } else {
    function(x) fn(point(x), ...)
  }
  f_closure <- function(x, want_gradient) guard({
    v <- .check_values(value_at(x), 1L, "fn")
    if (want_gradient) {
      if (is.null(gr)) stop("the method asked for a gradient: give gr", call. = FALSE)
      list(v, .check_values(gr(point(x), ...), n, "gr"))
    } else v
  })
  constraint <- function(fun, jac, what) {
    fun <- match.fun(fun)
    first <- fun(point(par), ...)
    m <- length(.check_values(first, length(first), what))
    if (gradient && is.null(jac))
      stop(sprintf("method %s uses gradients: give %s_jac", method, what), call. = FALSE)
    closure <- function(x, want_jacobian) guard({
      v <- .check_values(fun(point(x), ...), m, what)
      if (want_jacobian) {
        if (is.null(jac)) stop(sprintf("the method asked for a Jacobian: give %s_jac", what),
                               call. = FALSE)
        list(v, .check_jacobian(jac(point(x), ...), m, n, paste0(what, "_jac")))
      } else v
    })
    list(fn = closure, tol = rep_len(ctol, m), f = fun)
  }
  cons <- list(ineq = if (!is.null(ineq)) constraint(ineq, ineq_jac, "ineq"),
               eq = if (!is.null(eq)) constraint(eq, eq_jac, "eq"))

  batch <- NULL
  if (vectorized || !is.null(cluster)) {
    batch <- function(xs, k) guard({
      X <- matrix(xs, nrow = k, ncol = n, byrow = TRUE, dimnames = list(NULL, par_names))
      v <- if (is.null(cluster)) {
        fn(X, ...)
      } else if (vectorized) {
        blocks <- parallel::clusterSplit(cluster, seq_len(k))
        unlist(parallel::parLapply(cluster, blocks, function(rows, X, fn, ...)
          fn(X[rows, , drop = FALSE], ...), X, fn, ...))
      } else {
        parallel::parApply(cluster, X, 1L, fn, ...)
      }
      .check_values(v, k, "fn")
    })
  }

  problem <- list(par = par, method = method, fn = f_closure, maximize = maximize,
                  batch = batch, lower = lower, upper = upper, ineq = cons$ineq,
                  eq = cons$eq, settings = settings, local = local, seed = as.double(seed))
  run <- .Call(zefra_r_optimize, problem)
  interrupted <- inherits(state$condition, "interrupt")
  if (!is.null(state$condition) && !interrupted) stop(state$condition)
  if (run$status == .codes[["INVALID_ARGS"]])
    stop(paste0("invalid arguments: ", if (is.null(run$errmsg)) "see the settings" else run$errmsg),
         call. = FALSE)
  if (run$status == .codes[["OUT_OF_MEMORY"]]) stop("the optimization ran out of memory",
                                                    call. = FALSE)

  x <- run$par
  maxcv <- .max_violation(stats::setNames(x, par_names), lower, upper, cons, ...)
  on_criterion <- run$status %in% 1:4 || (run$status %in% 5:6 && substr(method, 1L, 1L) == "G")
  convergence <- if (on_criterion && maxcv == 0) 0L
                 else if (maxcv > 0 && run$status > 0) 2L
                 else if (run$status %in% 5:6) 1L
                 else if (run$status == .codes[["FORCED_STOP"]]) 3L
                 else 4L
  message <- .reasons[[as.character(run$status)]]
  if (interrupted) message <- "interrupted: the best point found so far is returned"
  if (!is.null(run$errmsg) && !interrupted) message <- paste0(message, ": ", run$errmsg)
  if (maxcv > 0)
    message <- sprintf("%s; the constraints could not be satisfied: largest violation %g",
                       message, maxcv)
  list(par = stats::setNames(x, par_names), value = run$value,
       counts = c(`function` = run$evaluations,
                  gradient = if (gradient) run$gradients else NA_integer_),
       convergence = convergence, message = message, status = run$status,
       status_name = names(.codes)[.codes == run$status], maxcv = maxcv, method = method)
}

# Largest amount by which x breaks a bound or a constraint beyond its tolerance.
.max_violation <- function(x, lower, upper, cons, ...) {
  v <- c(0, lower - x, x - upper)
  if (!is.null(cons$ineq)) v <- c(v, cons$ineq$f(x, ...) - cons$ineq$tol)
  if (!is.null(cons$eq)) v <- c(v, abs(cons$eq$f(x, ...)) - cons$eq$tol)
  v[is.na(v)] <- Inf  # a constraint without a value is not satisfied
  max(v)
}
