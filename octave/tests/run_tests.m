% Runs the %!test blocks of zefra_minimize and ends with "N passed, N failed".
% From the repository: make -C octave check (or octave --no-gui --norc
% --no-history --quiet octave/tests/run_tests.m). Without ZEFRA_HS071_REFERENCE
% the reference program is built against build/release/libzefra.so when that
% library exists.
here = fileparts (mfilename ("fullpath"));
addpath (fileparts (here));
repo = fileparts (fileparts (here));
if (isempty (getenv ("ZEFRA_HS071_REFERENCE")))
  lib = fullfile (repo, "build", "release");
  if (exist (fullfile (lib, "libzefra.so"), "file"))
    out = [tempname() ".txt"];
    prog = tempname ();
    cmd = sprintf (["cc -std=c99 -ffp-contract=off -I'%s' '%s' -L'%s' -lzefra " ...
                    "-Wl,-rpath,'%s' -o '%s' && '%s' > '%s'"], fullfile (repo, "include"), ...
                   fullfile (here, "hs071_reference.c"), lib, lib, prog, prog, out);
    if (system (cmd) == 0)
      setenv ("ZEFRA_HS071_REFERENCE", out);
    endif
    unlink (prog);
  endif
endif
[n, nmax, nxfail, nbug, nskip] = test ("zefra_minimize", "quiet", stdout);
printf ("%d passed, %d failed, %d skipped\n", n, nmax - n - nskip, nskip);
if (exist ("out", "var"))
  unlink (out);
endif
exit (double (n + nskip != nmax));
