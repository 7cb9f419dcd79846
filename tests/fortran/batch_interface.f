c     A batch evaluator written in Fortran: Nelder-Mead and ISRES give
c     the same point, value and evaluation count as without it, and the
c     batch subroutine receives one point per column of x(n, m).
c     Exits 0 when every check holds.
      program batchi
      implicit none
      include 'zefra.f'
      integer*8 opt
      integer info, k, ialg, n1, n2, bad, calls, points
      double precision x1(2), x2(2), f1, f2, lb(2), ub(2)
      integer algs(2)
      common /bcount/ calls, points
      external quad, bquad
      data algs /ZEFRA_LN_NELDERMEAD, ZEFRA_GN_ISRES/
      bad = 0
      lb(1) = -4
      lb(2) = -4
      ub(1) = 4
      ub(2) = 4
      do 10 k = 1, 2
         ialg = algs(k)
c        Serial run.
         call zefsr(7)
         call zef_create(opt, ialg, 2)
         call zef_set_lower_bounds(info, opt, lb)
         call zef_set_upper_bounds(info, opt, ub)
         call zef_set_min_objective(info, opt, quad, 0)
         call zef_set_maxeval(info, opt, 2000)
         x1(1) = 2.5d0
         x1(2) = -1.5d0
         call zef_optimize(info, opt, x1, f1)
         call zef_get_numevals(n1, opt)
c        The same run with the batch evaluator.
         calls = 0
         points = 0
         call zefsr(7)
         call zef_set_batch_objective(info, opt, bquad, 0)
         if (info .ne. ZEFRA_SUCCESS) bad = bad + 1
         x2(1) = 2.5d0
         x2(2) = -1.5d0
         call zef_optimize(info, opt, x2, f2)
         call zef_get_numevals(n2, opt)
         if (x1(1) .ne. x2(1) .or. x1(2) .ne. x2(2) .or. f1 .ne. f2
     &       .or. n1 .ne. n2 .or. calls .eq. 0) then
            print *, 'FAIL algorithm', ialg, x1, x2, f1, f2, n1, n2,
     &           calls
            bad = bad + 1
         end if
         if (abs(x2(1) - 1) .gt. 1d-1 .or. abs(x2(2) - 2) .gt. 1d-1)
     &      then
            print *, 'FAIL minimum of', ialg, x2
            bad = bad + 1
         end if
         call zef_destroy(opt)
 10   continue
      if (bad .ne. 0) then
         print *, bad, 'checks failed'
         stop 1
      end if
      print *, 'batch interface ok'
      end

c     (x1 - 1)^2 + (x2 - 2)^2.
      subroutine quad(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = (x(1) - 1)**2 + (x(2) - 2)**2
      if (needg .eq. 1) then
         grad(1) = 2 * (x(1) - 1)
         grad(2) = 2 * (x(2) - 2)
      end if
      end

c     The same objective for m points, point j in column j.
      subroutine bquad(m, res, n, x, bdata)
      integer m, n, bdata, j, calls, points
      double precision res(m), x(n, m)
      common /bcount/ calls, points
      calls = calls + 1
      points = points + m
      do 20 j = 1, m
         res(j) = (x(1, j) - 1)**2 + (x(2, j) - 2)**2
 20   continue
      end
