c     Zefra from Fortran 77: minimize (x1 - 1)^2 + (x2 - 2)^2 subject
c     to x1 + x2 <= 2 with COBYLA. The answer is (0.5, 1.5), f = 0.5.
      program constr
      implicit none
      include 'zefra.f'
      integer*8 opt
      integer info, nevals
      double precision x(2), f
      external objfun, confun
      call zef_create(opt, ZEFRA_LN_COBYLA, 2)
      call zef_set_lower_bounds1(info, opt, -10d0)
      call zef_set_upper_bounds1(info, opt, 10d0)
      call zef_set_min_objective(info, opt, objfun, 0)
      call zef_add_inequality_constraint(info, opt, confun, 0, 1d-8)
      call zef_set_xtol_rel(info, opt, 1d-8)
      x(1) = 0
      x(2) = 0
      call zef_optimize(info, opt, x, f)
      call zef_get_numevals(nevals, opt)
      print '(a, i3, a, 2f10.6, a, f10.6, a, i5)', ' result', info,
     &     '  x =', x, '  f =', f, '  evaluations', nevals
      call zef_destroy(opt)
      if (info .lt. 0) stop 1
      end

      subroutine objfun(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = (x(1) - 1)**2 + (x(2) - 2)**2
      if (needg .eq. 1) then
         grad(1) = 2 * (x(1) - 1)
         grad(2) = 2 * (x(2) - 2)
      end if
      end

      subroutine confun(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = x(1) + x(2) - 2
      if (needg .eq. 1) then
         grad(1) = 1
         grad(2) = 1
      end if
      end
