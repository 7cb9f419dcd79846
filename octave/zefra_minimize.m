function [x, fval, exitflag, output] = zefra_minimize(fun, x0, opts)
% ZEFRA_MINIMIZE  Minimize a function with one of the Zefra library's 44 algorithms.
%
%   [X, FVAL, EXITFLAG, OUTPUT] = zefra_minimize(FUN, X0, OPTS)
%
%   FUN(X) returns the objective's value; asked for two outputs,
%   [F, G] = FUN(X), it returns the gradient too (the gradient-based
%   algorithms, whose names have D as second letter, ask for it). X has the
%   shape of X0.
%
%   OPTS is a struct whose fields carry the library's setting names, all
%   optional:
%     algorithm              name of the algorithm (default 'LN_BOBYQA')
%     lower_bounds, upper_bounds   bounds (a scalar applies to every variable)
%     stopval, ftol_rel, ftol_abs, xtol_rel, xtol_abs, maxeval, maxtime
%                            stopping criteria (xtol_abs a scalar or a vector)
%     x_weights, initial_step, population, vector_storage
%     params                 a struct of the algorithm's named parameters
%     inequality_constraint  handle: C(X) <= 0 (a vector); [C, J] = h(X) gives
%                            the m x n Jacobian J too
%     equality_constraint    handle: CEQ(X) == 0, likewise
%     constraint_tol         tolerance of each constraint (default 1e-8)
%     local_optimizer        struct with field algorithm and any of the
%                            settings above, or an algorithm name: the local
%                            optimizer of a composite algorithm
%     seed                   seed of the random generator (stochastic methods)
%     maximize               true to maximize FUN
%   An unknown field is an error. Without a tolerance, xtol_rel = 1e-8;
%   without maxeval or maxtime, maxeval = 1000 * (numel(X0) + 1).
%
%   EXITFLAG is 1 when the run ended on its own convergence criterion or the
%   stop value, or on its budget for a global algorithm (names starting with
%   G), and X satisfies every bound and constraint within its tolerance; 0
%   when a local algorithm used up its budget; -1 when the run was stopped
%   (Ctrl-C); -2 when the constraints are not satisfied; -3 when the method
%   failed. OUTPUT has fields funcCount, gradCount, algorithm, status (the
%   library's result code), status_name, constrviolation and message.
%
%   An error in FUN or a constraint stops the run and is raised again. Ctrl-C
%   stops the run and returns the best point found so far (EXITFLAG -1).
%
%   Example:
%     rosen = @(x) 100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2;
%     [x, f] = zefra_minimize(rosen, [-1.2; 1], struct('algorithm', 'LN_NELDERMEAD'))

  if nargin < 2
    error('zefra_minimize: usage: [x, fval, exitflag, output] = zefra_minimize(fun, x0, opts)');
  end
  if nargin < 3 || isempty(opts)
    opts = struct();
  end
  if ~isstruct(opts) || numel(opts) ~= 1
    error('zefra_minimize: opts must be a struct');
  end
  if ischar(fun)
    fun = str2func(fun);
  end
  if ~isa(fun, 'function_handle')
    error('zefra_minimize: fun must be a function handle');
  end
  if ~isnumeric(x0) || ~isreal(x0) || isempty(x0) || ~all(isfinite(x0(:)))
    error('zefra_minimize: x0 must be a vector of finite real numbers');
  end
  x0 = double(x0);
  n = numel(x0);

  known = {'algorithm', 'lower_bounds', 'upper_bounds', 'inequality_constraint', ...
           'equality_constraint', 'constraint_tol', 'local_optimizer', 'seed', 'maximize', ...
           'stopval', 'ftol_rel', 'ftol_abs', 'xtol_rel', 'xtol_abs', 'maxeval', 'maxtime', ...
           'x_weights', 'initial_step', 'population', 'vector_storage', 'params'};
  unknown = setdiff(fieldnames(opts), known);
  if ~isempty(unknown)
    error('zefra_minimize: unknown option%s: %s', plural(numel(unknown)), ...
          strjoin(unknown(:)', ', '));
  end

  algorithm = option(opts, 'algorithm', 'LN_BOBYQA');
  check_algorithm(algorithm, 'algorithm');
  settings = settings_of(opts, n, 'opts');
  if ~any(isfield(settings, {'stopval', 'ftol_rel', 'ftol_abs', 'xtol_rel', 'xtol_abs'}))
    settings.xtol_rel = 1e-8;
  end
  if ~isfield(settings, 'maxeval') && ~isfield(settings, 'maxtime')
    settings.maxeval = 1000 * (n + 1);
  end

  problem = struct('x0', x0, 'algorithm', algorithm, 'fun', fun, ...
                   'maximize', logical(option(opts, 'maximize', false)), ...
                   'lower_bounds', vector(option(opts, 'lower_bounds', -Inf), n, 'lower_bounds'), ...
                   'upper_bounds', vector(option(opts, 'upper_bounds', Inf), n, 'upper_bounds'), ...
                   'settings', settings, 'seed', option(opts, 'seed', []));
  problem.inequality_constraint = [];
  problem.equality_constraint = [];
  problem.local_optimizer = [];

  gradient = algorithm(2) == 'D';
  local = option(opts, 'local_optimizer', []);
  if ~isempty(local)
    if ischar(local)
      local = struct('algorithm', local);
    end
    if ~isstruct(local) || ~isfield(local, 'algorithm')
      error('zefra_minimize: local_optimizer must be an algorithm name or a struct with field algorithm');
    end
    check_algorithm(local.algorithm, 'local_optimizer.algorithm');
    extra = setdiff(fieldnames(local), [{'algorithm'}, known(10:end)]);
    if ~isempty(extra)
      error('zefra_minimize: unknown local_optimizer option%s: %s', plural(numel(extra)), ...
            strjoin(extra(:)', ', '));
    end
    l = settings_of(rmfield(local, 'algorithm'), n, 'local_optimizer');
    l.algorithm = local.algorithm;
    problem.local_optimizer = l;
    gradient = gradient || local.algorithm(2) == 'D';
  end

  tol = option(opts, 'constraint_tol', 1e-8);
  if ~isnumeric(tol) || any(tol(:) < 0) || any(isnan(tol(:)))
    error('zefra_minimize: constraint_tol must be numbers >= 0');
  end
  kinds = {'inequality_constraint', 'equality_constraint'};
  for k = 1:2
    h = option(opts, kinds{k}, []);
    if isempty(h)
      continue;
    end
    if ~isa(h, 'function_handle')
      error('zefra_minimize: %s must be a function handle', kinds{k});
    end
    m = numel(h(x0));
    problem.(kinds{k}) = struct('fun', h, 'tol', vector(tol, m, 'constraint_tol'));
  end

  [x, fval, status, nevals, ngrads, errmsg, interrupted] = zefra_gateway(problem);
  if status == -2
    error('zefra_minimize: invalid arguments: %s', errmsg);
  elseif status == -3
    error('zefra_minimize: out of memory');
  end

  maxcv = max_violation(x, problem);
  on_criterion = (status >= 1 && status <= 4) || (status >= 5 && algorithm(1) == 'G');
  if interrupted || status == -5
    exitflag = -1;
  elseif maxcv > 0 && status > 0
    exitflag = -2;
  elseif on_criterion
    exitflag = 1;
  elseif status == 5 || status == 6
    exitflag = 0;
  else
    exitflag = -3;
  end
  if interrupted
    message = 'interrupted: the best point found so far is returned';
  else
    message = reason(status);
    if ~isempty(errmsg)
      message = [message ': ' errmsg];
    end
  end
  if maxcv > 0
    message = sprintf('%s; the constraints could not be satisfied: largest violation %g', ...
                      message, maxcv);
  end
  output = struct('funcCount', nevals, 'gradCount', ngrads, 'algorithm', algorithm, ...
                  'status', status, 'status_name', status_name(status), ...
                  'constrviolation', maxcv, 'message', message);
  if ~gradient
    output.gradCount = 0;
  end
end

function v = option(opts, name, default)
  if isfield(opts, name) && ~isempty(opts.(name))
    v = opts.(name);
  else
    v = default;
  end
end

function s = plural(k)
  if k == 1
    s = '';
  else
    s = 's';
  end
end

% The oct-file knows the names; here only their form is checked.
function check_algorithm(name, what)
  if ~ischar(name) || numel(name) < 2 || size(name, 1) ~= 1
    error('zefra_minimize: %s must be an algorithm name', what);
  end
end

% Settings by the library's names, scalars checked and vectors of n values.
function s = settings_of(opts, n, where)
  s = struct();
  scalars = {'stopval', 'ftol_rel', 'ftol_abs', 'xtol_rel', 'maxeval', 'maxtime', ...
             'population', 'vector_storage'};
  for k = 1:numel(scalars)
    v = option(opts, scalars{k}, []);
    if ~isempty(v)
      if ~isnumeric(v) || ~isscalar(v) || isnan(v)
        error('zefra_minimize: %s.%s must be one number', where, scalars{k});
      end
      if any(strcmp(scalars{k}, {'maxeval', 'population', 'vector_storage'})) && ...
         (v ~= round(v) || abs(v) > 2^31 - 1 || (v < 0 && ~strcmp(scalars{k}, 'maxeval')))
        error('zefra_minimize: %s.%s must be a whole number below 2^31', where, scalars{k});
      end
      s.(scalars{k}) = double(v);
    end
  end
  vectors = {'xtol_abs', 'x_weights', 'initial_step'};
  for k = 1:numel(vectors)
    v = option(opts, vectors{k}, []);
    if ~isempty(v)
      s.(vectors{k}) = vector(v, n, [where '.' vectors{k}]);
    end
  end
  p = option(opts, 'params', []);
  if ~isempty(p)
    if ~isstruct(p)
      error('zefra_minimize: %s.params must be a struct of numbers', where);
    end
    s.params = p;
  end
end

function v = vector(v, n, what)
  if ~isnumeric(v) || ~(numel(v) == 1 || numel(v) == n)
    error('zefra_minimize: %s must have 1 or %d values', what, n);
  end
  v = double(v(:)) .* ones(n, 1);
end

% Largest amount by which x breaks a bound or a constraint beyond its tolerance.
function cv = max_violation(x, problem)
  v = [0; problem.lower_bounds - x(:); x(:) - problem.upper_bounds];
  if ~isempty(problem.inequality_constraint)
    c = problem.inequality_constraint;
    v = [v; double(c.fun(x(:))) - c.tol];
  end
  if ~isempty(problem.equality_constraint)
    c = problem.equality_constraint;
    v = [v; abs(double(c.fun(x(:)))) - c.tol];
  end
  v(isnan(v)) = Inf;  % a constraint without a value is not satisfied
  cv = max(v);
end

function text = reason(status)
  switch status
    case -1
      text = 'the method failed';
    case -4
      text = 'rounding errors prevented further progress';
    case -5
      text = 'the run was stopped';
    case 1
      text = 'the method converged';
    case 2
      text = 'the stop value was reached';
    case 3
      text = 'the objective tolerance (ftol_rel or ftol_abs) was met';
    case 4
      text = 'the x tolerance (xtol_rel or xtol_abs) was met';
    case 5
      text = 'the evaluation budget (maxeval) was used up';
    case 6
      text = 'the time budget (maxtime) was used up';
    otherwise
      text = sprintf('result %d', status);
  end
end

function name = status_name(status)
  names = {'FORCED_STOP', 'ROUNDOFF_LIMITED', 'OUT_OF_MEMORY', 'INVALID_ARGS', 'FAILURE', '', ...
           'SUCCESS', 'STOPVAL_REACHED', 'FTOL_REACHED', 'XTOL_REACHED', 'MAXEVAL_REACHED', ...
           'MAXTIME_REACHED'};
  name = names{status + 6};
end

% HS071 and Rosenbrock with the operations in the order of the C reference
% program (tests/hs071_reference.c), so that the runs match bit for bit.
%!function f = hs071 (x)
%!  f = x(1) * x(4) * (x(1) + x(2) + x(3)) + x(3);
%!endfunction
%!function [f, g] = hs071_fg (x)
%!  f = hs071 (x);
%!  g = [x(4) * (x(1) + x(1) + x(2) + x(3)); x(1) * x(4); x(1) * x(4) + 1; ...
%!       x(1) * (x(1) + x(2) + x(3))];
%!endfunction
%!function [c, J] = hs071_product (x)
%!  c = 25 - x(1) * x(2) * x(3) * x(4);
%!  J = -[x(2) * x(3) * x(4), x(1) * x(3) * x(4), x(1) * x(2) * x(4), x(1) * x(2) * x(3)];
%!endfunction
%!function [c, J] = hs071_sphere (x)
%!  c = x(1) * x(1) + x(2) * x(2) + x(3) * x(3) + x(4) * x(4) - 40;
%!  J = 2 * x(:)';
%!endfunction
%!function [f, g] = rosenbrock (x)
%!  a = x(2) - x(1) * x(1);
%!  b = 1 - x(1);
%!  f = 100 * a * a + b * b;
%!  g = [-400 * x(1) * a - 2 * b; 200 * a];
%!endfunction
%!function o = hs071_opts (algorithm)
%!  o = struct ('algorithm', algorithm, 'lower_bounds', 1, 'upper_bounds', 5, ...
%!              'inequality_constraint', @hs071_product, ...
%!              'equality_constraint', @hs071_sphere, 'xtol_rel', 1e-10, 'maxeval', 20000);
%!endfunction
%!function v = hexfloat (s)
%!  % the value of a C99 hexadecimal float such as 0x1.2f8d4e6059f21p+2, exactly
%!  t = regexp (s, '^(?<sign>-?)0x(?<lead>[01])\.?(?<frac>[0-9a-f]*)p(?<exp>[-+]\d+)$', 'names');
%!  frac = 0;
%!  if (! isempty (t.frac))
%!    frac = hex2dec (t.frac) / 16 ^ numel (t.frac);
%!  endif
%!  v = (str2double (t.lead) + frac) * 2 ^ str2double (t.exp);
%!  if (strcmp (t.sign, "-"))
%!    v = -v;
%!  endif
%!endfunction

%!function f = slow_sphere (x)
%!  pause (0.002);
%!  f = (x(1) - 0.5)^2 + (x(2) + 0.25)^2 + 1;
%!endfunction
%!function [c, J] = three_by_two (x)
%!  c = x;
%!  J = eye (3);
%!endfunction
%!function f = fails_at_five (x)
%!  global zefra_test_calls
%!  zefra_test_calls += 1;
%!  if (zefra_test_calls == 5)
%!    error ("zefra:test", "broken model");
%!  endif
%!  f = x' * x;
%!endfunction
%!function f = interrupted_at_twelve (x)
%!  global zefra_test_calls zefra_test_best
%!  zefra_test_calls += 1;
%!  f = (x(1) - 3)^2 + (x(2) + 1)^2;
%!  if (f < zefra_test_best(1))
%!    zefra_test_best = [f, x(:)'];
%!  endif
%!  if (zefra_test_calls == 12)
%!    kill (getpid (), 2);  % Ctrl-C
%!  endif
%!  pause (0.01);
%!endfunction

%!testif ; ! isempty (getenv ("ZEFRA_HS071_REFERENCE"))
%! % the C library's runs, printed by the reference program
%! lines = strsplit (strtrim (fileread (getenv ("ZEFRA_HS071_REFERENCE"))), "\n");
%! assert (numel (lines), 18);
%! for k = 1:numel (lines)
%!   w = strsplit (lines{k}, " ");
%!   if (strcmp (w{1}, "hs071"))
%!     o = hs071_opts (w{2});
%!     if (strcmp (w{2}, "GN_ISRES"))
%!       o.maxeval = 3000;
%!       o.seed = 42;
%!     else
%!       o.seed = 1;
%!     endif
%!     if (! strcmp (w{3}, "-"))
%!       o.local_optimizer = struct ("algorithm", w{3}, "xtol_rel", 1e-10);
%!     endif
%!     [x, f, ~, out] = zefra_minimize (@hs071_fg, [1; 5; 5; 1], o);
%!   elseif (strcmp (w{1}, "sphere"))
%!     % one setting by its name, "name=value,value2" (a vector takes both)
%!     setting = strsplit (w{3}, "=");
%!     value = str2double (strsplit (setting{2}, ","));
%!     o = struct ("algorithm", w{2}, "maxeval", 1000, "seed", 3, ...
%!                 "lower_bounds", -3, "upper_bounds", 3);
%!     if (! any (strcmp (setting{1}, {"xtol_rel", "xtol_abs"})))
%!       o.xtol_rel = 1e-4;
%!     endif
%!     if (any (strcmp (setting{1}, {"xtol_abs", "initial_step", "x_weights"})))
%!       o.(setting{1}) = value;
%!     else
%!       o.(setting{1}) = value(1);
%!     endif
%!     [x, f, ~, out] = zefra_minimize (@(x) (x(1) - 0.5) * (x(1) - 0.5) + ...
%!                                      (x(2) + 0.25) * (x(2) + 0.25) + 10, [2; 2], o);
%!   else
%!     o = struct ("algorithm", w{2}, "xtol_rel", 1e-10, "maxeval", 20000);
%!     [x, f, ~, out] = zefra_minimize (@rosenbrock, [-1.2; 1], o);
%!   endif
%!   expected = [str2double(w{4}), str2double(w{5}), cellfun(@hexfloat, w(6:end))];
%!   got = [out.status, out.funcCount, f, x(:)'];
%!   if (! isequal (num2hex (got), num2hex (expected)))
%!     error ("not the C library's run: %s\n got %s", lines{k}, sprintf ("%.17g ", got));
%!   endif
%! endfor

%!test
%! % HS071's published optimum, f = 17.0140173 at (1, 4.7430, 3.8211, 1.3794)
%! for a = {"LN_COBYLA", "LD_SLSQP", "LD_AUGLAG", "LN_AUGLAG"}
%!   [x, f, flag, out] = zefra_minimize (@hs071_fg, [1 5 5 1], hs071_opts (a{1}));
%!   assert (f, 17.0140172891563, 1e-6);
%!   assert (x, [1 4.742999643 3.821149977 1.379408293], 1e-5);
%!   assert (size (x), [1 4]);
%!   assert ([flag, out.constrviolation], [1, 0]);
%! endfor

%!test
%! % Nelder-Mead against fminsearch on Rosenbrock: the same minimum
%! [xs, fs] = fminsearch (@rosenbrock, [-1.2; 1], optimset ("TolX", 1e-10, "TolFun", 1e-12, ...
%!                                                          "MaxFunEvals", 5000, "MaxIter", 5000));
%! [x, f, flag, out] = zefra_minimize (@rosenbrock, [-1.2; 1], ...
%!                                     struct ("algorithm", "LN_NELDERMEAD", "xtol_rel", 1e-10));
%! assert (x, xs, 1e-4);
%! assert (f < fs + 1e-8);
%! assert ([flag, out.funcCount, out.status], [1, 267, 4]);

%!test
%! % each stopping criterion ends the run with its code and exit flag
%! sphere = @(x) (x(1) - 0.5)^2 + (x(2) + 0.25)^2 + 1;
%! cases = {struct("stopval", 1.1), 2, 1; struct("ftol_rel", 1e-3), 3, 1;
%!          struct("ftol_abs", 1e-6), 3, 1; struct("xtol_rel", 1e-4), 4, 1;
%!          struct("xtol_abs", 1e-4), 4, 1; struct("xtol_rel", 1e-15, "maxeval", 17), 5, 0};
%! for k = 1:rows (cases)
%!   o = cases{k, 1};
%!   o.algorithm = "LN_NELDERMEAD";
%!   if (! isfield (o, "maxeval"))
%!     o.maxeval = 1000;
%!   endif
%!   [~, ~, flag, out] = zefra_minimize (sphere, [2; 2], o);
%!   assert ([out.status, flag], [cases{k, 2}, cases{k, 3}]);
%! endfor
%! [~, ~, flag, out] = zefra_minimize (@slow_sphere, [2; 2], struct ("algorithm", "LN_NELDERMEAD", ...
%!                                     "xtol_rel", 1e-15, "maxtime", 0.05));
%! assert ([out.status, flag], [6, 0]);
%! % a global method's budget is its normal end
%! [~, ~, flag, out] = zefra_minimize (sphere, [1; 1], struct ("algorithm", "GN_DIRECT_L", ...
%!                                     "lower_bounds", -2, "upper_bounds", 2, "maxeval", 300));
%! assert ([out.status, flag, out.funcCount], [5, 1, 300]);

%!test
%! % composite methods with their local optimizer, seeds, maximization, named parameters
%! sphere = @(x) (x(1) - 0.5)^2 + (x(2) + 0.25)^2;
%! o = struct ("algorithm", "G_MLSL_LDS", "lower_bounds", -2, "upper_bounds", 2, ...
%!             "maxeval", 600, "local_optimizer", struct ("algorithm", "LN_BOBYQA", "xtol_rel", 1e-8));
%! [x, ~, flag] = zefra_minimize (sphere, [1; 1], o);
%! assert (x, [0.5; -0.25], 1e-6);
%! assert (flag, 1);
%! o = struct ("algorithm", "GN_CRS2_LM", "lower_bounds", -2, "upper_bounds", 2, "maxeval", 200);
%! o.seed = 3; a = zefra_minimize (sphere, [1; 1], o); b = zefra_minimize (sphere, [1; 1], o);
%! o.seed = 4; c = zefra_minimize (sphere, [1; 1], o);
%! assert (num2hex (a), num2hex (b));
%! assert (! isequal (a, c));
%! [x, f] = zefra_minimize (@(x) -sphere (x), [0; 0], struct ("maximize", true, "xtol_rel", 1e-10));
%! assert (x, [0.5; -0.25], 1e-7);
%! o = struct ("algorithm", "LD_MMA", "lower_bounds", -2, "upper_bounds", 2, "xtol_rel", 1e-10);
%! fg = @(x) deal (sphere (x), 2 * (x - [0.5; -0.25]));
%! x1 = zefra_minimize (fg, [1; 1], o);
%! o.params = struct ("inner_maxeval", 1);
%! x2 = zefra_minimize (fg, [1; 1], o);
%! assert (x1, [0.5; -0.25], 1e-7);
%! assert (! isequal (x1, x2));

%!function [f, g] = shifted_sphere (x)
%!  f = (x(1) - 2)^2 + (x(2) - 1)^2;
%!  g = [2 * (x(1) - 2); 2 * (x(2) - 1)];
%!endfunction
%!function [c, J] = two_cuts (x)
%!  c = [x(1) + x(2) - 1; 2 * x(1) - x(2) - 0.5];
%!  J = [1, 1; 2, -1];
%!endfunction
%!test
%! % a vector constraint's Jacobian, m x n, not symmetric: both constraints active at (0.5, 0.5)
%! for a = {"LD_SLSQP", "LD_MMA", "LD_CCSAQ"}
%!   [x, ~, flag] = zefra_minimize (@shifted_sphere, [0; 0], struct ("algorithm", a{1}, "xtol_rel", 1e-10, ...
%!                                  "inequality_constraint", @two_cuts, "constraint_tol", 1e-6));
%!   assert (x, [0.5; 0.5], 1e-6);
%!   assert (flag, 1);
%! endfor
%! % a gradient-based local optimizer asks the composite method for gradients
%! [x, ~, flag, out] = zefra_minimize (@shifted_sphere, [0; 0], struct ("algorithm", "AUGLAG", ...
%!                                     "local_optimizer", "LD_LBFGS", "xtol_rel", 1e-10, ...
%!                                     "inequality_constraint", @two_cuts, "constraint_tol", 1e-6));
%! assert (x, [0.5; 0.5], 1e-5);
%! assert (out.gradCount > 0 && flag == 1);

%!test
%! % without settings a run stops at xtol_rel = 1e-8 within 1000 (n + 1) evaluations
%! [x1, f1, ~, o1] = zefra_minimize (@rosenbrock, [-1.2; 1]);
%! [x2, f2, ~, o2] = zefra_minimize (@rosenbrock, [-1.2; 1], struct ("xtol_rel", 1e-8, "maxeval", 3000));
%! assert (num2hex ([x1; f1]), num2hex ([x2; f2]));
%! assert (o1.funcCount, o2.funcCount);
%! [~, ~, ~, o3] = zefra_minimize (@(x) x' * x, [1; 1], struct ("algorithm", "GN_ESCH", ...
%!                                  "lower_bounds", -2, "upper_bounds", 2, "seed", 1));
%! assert (o3.funcCount, 3000);

%!test
%! % an infeasible problem is not a success: contradictory inequalities, an equality
%! % beyond the bounds, a constraint without a value (a global method's budget then)
%! cases = {struct("algorithm", "LN_COBYLA", "inequality_constraint", @(x) [3 - x(1); x(1) - 2]), 4, 0.5;
%!          struct("algorithm", "LN_COBYLA", "lower_bounds", -3, "upper_bounds", 3, ...
%!                 "equality_constraint", @(x) x(1) - 5), 4, 2;
%!          struct("algorithm", "GN_ISRES", "lower_bounds", -2, "upper_bounds", 2, ...
%!                 "inequality_constraint", @(x) NaN), 5, Inf};
%! for k = 1:rows (cases)
%!   o = cases{k, 1};
%!   o.maxeval = 2000;
%!   o.seed = 1;
%!   [~, ~, flag, out] = zefra_minimize (@(x) x(1) * x(1) + x(2) * x(2), [1.5; 0], o);
%!   assert ([out.status, flag], [cases{k, 2}, -2]);
%!   assert (out.constrviolation, cases{k, 3}, 1e-6);
%!   assert (strfind (out.message, sprintf ("the constraints could not be satisfied: largest violation %g", ...
%!                                          out.constrviolation)));
%! endfor

%!test
%! % an error in a callback stops the run at once and comes back as it was
%! global zefra_test_calls
%! zefra_test_calls = 0;
%! err = [];
%! try
%!   zefra_minimize (@fails_at_five, [2; 2], struct ("algorithm", "LN_NELDERMEAD"));
%! catch e
%!   err = e;
%! end_try_catch
%! assert ({err.identifier, err.message, zefra_test_calls}, {"zefra:test", "broken model", 5});
%! clear -global zefra_test_calls
%! % the next run is not affected
%! [~, ~, flag] = zefra_minimize (@(x) x' * x, [2; 2]);
%! assert (flag, 1);

%!test
%! % Ctrl-C stops the run and returns the best point so far
%! global zefra_test_calls zefra_test_best
%! zefra_test_calls = 0;
%! zefra_test_best = Inf;
%! [x, f, flag, out] = zefra_minimize (@interrupted_at_twelve, [0; 0], ...
%!                                     struct ("algorithm", "LN_NELDERMEAD"));
%! assert ([flag, out.status], [-1, -5]);
%! assert (num2hex ([f, x']), num2hex (zefra_test_best));
%! assert (zefra_test_calls <= 13);
%! assert (strncmp (out.message, "interrupted", 11));
%! clear -global zefra_test_calls zefra_test_best

%!error <boom 3> zefra_minimize (@(x) error ("my:id", "boom %d", 3), [1; 2])
%!error <must return a value with 1 element> zefra_minimize (@(x) [1 2], [1; 2])
%!error <must return a gradient with 2 elements> zefra_minimize (@(x) deal (1, 1), [1; 2], struct ("algorithm", "LD_LBFGS"))
%!error <invalid number of output arguments> zefra_minimize (@(x) 1, [1; 2], struct ("algorithm", "LD_LBFGS"))
%!error <2 x 2 Jacobian> zefra_minimize (@(x) deal (x' * x, 2 * x), [1; 2], struct ("algorithm", "LD_SLSQP", "inequality_constraint", @three_by_two))
%!error <bad constraint> zefra_minimize (@(x) x' * x, [2; 2], struct ("algorithm", "LN_COBYLA", "inequality_constraint", @(x) error ("bad constraint")))
%!error <unknown algorithm 'LN_NOPE'> zefra_minimize (@(x) x' * x, [1; 2], struct ("algorithm", "LN_NOPE"))
%!error <whole number below 2\^31> zefra_minimize (@(x) x' * x, [1; 2], struct ("maxeval", 1e10))
%!error <unknown local_optimizer option: seed> zefra_minimize (@(x) x' * x, [1; 2], struct ("algorithm", "G_MLSL", "local_optimizer", struct ("algorithm", "LN_BOBYQA", "seed", 1)))
%!error <x0 must be a vector of finite real numbers> zefra_minimize (@(x) x' * x, [1; NaN])
%!test
%! % a run that never saw a finite value is a failure, with the library's reason
%! [~, f, flag, out] = zefra_minimize (@(x) Inf, [1; 1], struct ("algorithm", "LN_NELDERMEAD"));
%! assert ([f, out.status, flag], [Inf, -1, -3]);
%! assert (strfind (out.message, "the method failed: the objective returned NaN or +inf"));
%!error <unknown option: xtolrel> zefra_minimize (@(x) x' * x, [1; 2], struct ("xtolrel", 1))
%!error <local optimizer must be specified for AUGLAG> zefra_minimize (@(x) x' * x, [1; 2], struct ("algorithm", "AUGLAG"))
%!error <bounds 0 fail 3 <= 1 <= inf> zefra_minimize (@(x) x' * x, [1; 2], struct ("lower_bounds", 3))
%!error <invalid algorithm for constraints> zefra_minimize (@(x) x' * x, [1; 2], struct ("algorithm", "LN_NEWUOA", "inequality_constraint", @(x) x(1)))
