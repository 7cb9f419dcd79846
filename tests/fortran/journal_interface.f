c     A journal set from Fortran: a run interrupted by a force stop
c     from the objective and run again with the same journal replays
c     the recorded evaluations without calling the objective and ends
c     as the run without the journal (point, value, evaluation count).
c     Exits 0 when every check holds.
      program jrnl
      implicit none
      include 'zefra.f'
      integer*8 opt, opt2
      integer info, n1, n2, bad, calls, stopat, ios
      double precision x1(2), x2(2), f1, f2, lb(2), ub(2)
      character*64 path
      common /jcount/ calls, stopat
      external quad
      bad = 0
      path = 'zefra-fortran-test.journal'
      open(unit=9, iostat=ios, file=path, status='old')
      if (ios .eq. 0) close(9, status='delete')
      lb(1) = -4
      lb(2) = -4
      ub(1) = 4
      ub(2) = 4
c     The run without a journal.
      call zef_create(opt, ZEFRA_LN_NELDERMEAD, 2)
      call zef_set_lower_bounds(info, opt, lb)
      call zef_set_upper_bounds(info, opt, ub)
      call zef_set_min_objective(info, opt, quad, opt)
      call zef_set_xtol_rel(info, opt, 1d-8)
      stopat = 0
      x1(1) = 2.5d0
      x1(2) = -1.5d0
      call zef_optimize(info, opt, x1, f1)
      call zef_get_numevals(n1, opt)
c     With the journal, stopped at the 40th call.
      call zef_create(opt2, ZEFRA_LN_NELDERMEAD, 2)
      call zef_set_lower_bounds(info, opt2, lb)
      call zef_set_upper_bounds(info, opt2, ub)
      call zef_set_min_objective(info, opt2, quad, opt2)
      call zef_set_xtol_rel(info, opt2, 1d-8)
      call zef_set_journal(info, opt2, path)
      if (info .ne. ZEFRA_SUCCESS) bad = bad + 1
      calls = 0
      stopat = 40
      x2(1) = 2.5d0
      x2(2) = -1.5d0
      call zef_optimize(info, opt2, x2, f2)
      if (info .ne. ZEFRA_FORCED_STOP .or. calls .ne. 40) then
         print *, 'FAIL stop', info, calls
         bad = bad + 1
      end if
c     Run again: the 40 recorded values are replayed, the stop too,
c     so the run stops at the same place without a call.
      calls = 0
      stopat = 0
      x2(1) = 2.5d0
      x2(2) = -1.5d0
      call zef_optimize(info, opt2, x2, f2)
      if (info .ne. ZEFRA_FORCED_STOP .or. calls .ne. 0) then
         print *, 'FAIL replayed stop', info, calls
         bad = bad + 1
      end if
c     Without the journal the run goes on as the first one.
      call zef_set_journal(info, opt2, ' ')
      x2(1) = 2.5d0
      x2(2) = -1.5d0
      calls = 0
      call zef_optimize(info, opt2, x2, f2)
      call zef_get_numevals(n2, opt2)
      if (x1(1) .ne. x2(1) .or. x1(2) .ne. x2(2) .or. f1 .ne. f2
     &    .or. n1 .ne. n2 .or. calls .ne. n1) then
         print *, 'FAIL run', x1, x2, f1, f2, n1, n2, calls
         bad = bad + 1
      end if
      call zef_destroy(opt)
      call zef_destroy(opt2)
      open(unit=9, iostat=ios, file=path, status='old')
      if (ios .eq. 0) close(9, status='delete')
      if (bad .ne. 0) then
         print *, bad, 'checks failed'
         stop 1
      end if
      print *, 'journal interface ok'
      end

      subroutine quad(val, n, x, grad, need, data)
      implicit none
      include 'zefra.f'
      integer n, need, calls, stopat, info
      integer*8 data
      double precision val, x(n), grad(n)
      common /jcount/ calls, stopat
      calls = calls + 1
      val = (x(1) - 1)**2 + 3 * (x(2) - 2)**2 + x(1) * x(2) / 4
      if (stopat .gt. 0 .and. calls .eq. stopat) then
         call zef_force_stop(info, data)
      end if
      end
