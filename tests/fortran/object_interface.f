c     The object interface from Fortran: objective with gradient, bounds,
c     a scalar and a vector inequality constraint, run with MMA and with
c     COBYLA; a copy that outlives its original; the null handle; NaN
c     refused as a setting and an objective that is never a number, with
c     the codes and messages a C caller gets.
c     Exits 0 when every check holds.
      program objint
      implicit none
      include 'zefra.f'
      integer*8 opt, cpy, null
      integer info, ialg, k, n, bad
      double precision x(2), f, lb(2), ub(2), tol(2), zero, anan
      character*80 msg, expect
      integer algs(2)
      external quad, pairc, vecc, nanobj
      data algs /ZEFRA_LD_MMA, ZEFRA_LN_COBYLA/
      bad = 0
      do 10 k = 1, 2
         ialg = algs(k)
         call zef_create(opt, ialg, 2)
         lb(1) = -10
         lb(2) = -10
         ub(1) = 10
         ub(2) = 10
         call zef_set_lower_bounds(info, opt, lb)
         call zef_set_upper_bounds(info, opt, ub)
         call zef_set_min_objective(info, opt, quad, 0)
         call zef_add_inequality_constraint(info, opt, pairc, 0, 1d-8)
         tol(1) = 1d-8
         tol(2) = 1d-8
         call zef_add_inequality_mconstraint(info, opt, 2, vecc, 0,
     &        tol)
         call zef_set_xtol_rel(info, opt, 1d-10)
         call zef_set_maxeval(info, opt, 5000)
         x(1) = -1
         x(2) = -1
         call zef_optimize(info, opt, x, f)
         if (info .lt. 0) then
            print *, 'FAIL algorithm', ialg, 'result', info
            bad = bad + 1
         else
            if (info .lt. 0 .or. abs(x(1) - 0.5d0) .gt. 1d-4 .or.
     &          abs(x(2) - 1.5d0) .gt. 1d-4 .or.
     &          abs(f - 0.5d0) .gt. 1d-6) then
               print *, 'FAIL algorithm', ialg, info, x, f
               bad = bad + 1
            end if
c           The copy keeps its own callback records.
            call zef_copy(cpy, opt)
            call zef_destroy(opt)
            opt = 0
            x(1) = 3
            x(2) = -2
            call zef_optimize(info, cpy, x, f)
            if (info .lt. 0 .or. abs(x(1) - 0.5d0) .gt. 1d-4) then
               print *, 'FAIL copy of', ialg, info, x
               bad = bad + 1
            end if
            call zef_get_numevals(n, cpy)
            if (n .le. 0) bad = bad + 1
            call zef_destroy(cpy)
         end if
         call zef_destroy(opt)
 10   continue
c     A negative dimension gives the null handle; calls on it fail.
      call zef_create(null, ZEFRA_LN_COBYLA, -1)
      if (null .ne. 0) bad = bad + 1
      call zef_set_min_objective(info, null, quad, 0)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
      call zef_add_inequality_constraint(info, null, pairc, 0, 0d0)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
      call zef_add_inequality_mconstraint(info, null, 2, vecc, 0, tol)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
      call zef_optimize(info, null, x, f)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
      call zef_get_dimension(n, null)
      if (n .ne. 0) bad = bad + 1
c     Empty and negative vector constraints.
      call zef_create(opt, ZEFRA_LN_COBYLA, 2)
      call zef_add_inequality_mconstraint(info, opt, 0, vecc, 0, tol)
      if (info .ne. ZEFRA_SUCCESS) bad = bad + 1
      call zef_add_inequality_mconstraint(info, opt, -1, vecc, 0, tol)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
c     A rejected constraint: the library releases its record.
      call zef_destroy(opt)
      call zef_create(opt, ZEFRA_LD_LBFGS, 2)
      call zef_add_inequality_constraint(info, opt, pairc, 0, 0d0)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
      call zef_destroy(opt)
c     NaN: refused as a tolerance; an objective that is NaN everywhere
c     fails with the count of its values (Nelder-Mead, 100 evaluations).
      zero = 0
      anan = zero / zero
      call zef_create(opt, ZEFRA_LN_NELDERMEAD, 2)
      call zef_set_xtol_rel(info, opt, anan)
      call zef_get_errmsg(msg, opt)
      if (info .ne. ZEFRA_INVALID_ARGS .or.
     &    msg .ne. 'xtol_rel is NaN') then
         print *, 'FAIL NaN tolerance', info, msg
         bad = bad + 1
      end if
      call zef_set_min_objective(info, opt, nanobj, 0)
      call zef_set_lower_bounds1(info, opt, -1d0)
      call zef_set_upper_bounds1(info, opt, 1d0)
      call zef_set_maxeval(info, opt, 100)
      x(1) = 0.5d0
      x(2) = 0.5d0
      call zef_optimize(info, opt, x, f)
      call zef_get_numevals(n, opt)
      call zef_get_errmsg(msg, opt)
      write (expect, '(a,i0,a)')
     &    'the objective returned NaN at every one of the ', n,
     &    ' points evaluated'
      if (info .ne. ZEFRA_FAILURE .or. n .ne. 100 .or.
     &    msg .ne. expect) then
         print *, 'FAIL NaN objective', info, n, msg
         bad = bad + 1
      end if
      call zef_destroy(opt)
      if (bad .ne. 0) then
         print *, bad, 'checks failed'
         stop 1
      end if
      print *, 'object interface ok'
      end

c     (x1 - 1)^2 + (x2 - 2)^2 with its gradient.
      subroutine quad(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = (x(1) - 1)**2 + (x(2) - 2)**2
      if (needg .eq. 1) then
         grad(1) = 2 * (x(1) - 1)
         grad(2) = 2 * (x(2) - 2)
      end if
      end

c     Never a number.
      subroutine nanobj(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n), zero
      zero = 0
      val = zero / zero
      end

c     x1 + x2 <= 2.
      subroutine pairc(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = x(1) + x(2) - 2
      if (needg .eq. 1) then
         grad(1) = 1
         grad(2) = 1
      end if
      end

c     x1 <= 3 and -x2 <= 5 (both inactive at the answer).
      subroutine vecc(m, res, n, x, grad, needg, fdata)
      integer m, n, needg, fdata
      double precision res(m), x(n), grad(n, m)
c     The library's gradient is row i for component i: in Fortran's
c     column order that is grad(j, i) = d res(i) / d x(j), n by m.
      res(1) = x(1) - 3
      res(2) = -x(2) - 5
      if (needg .eq. 1) then
         grad(1, 1) = 1
         grad(2, 1) = 0
         grad(1, 2) = 0
         grad(2, 2) = -1
      end if
      end
