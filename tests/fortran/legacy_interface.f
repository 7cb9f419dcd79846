c     The legacy calls from Fortran: zefram without constraints and
c     zefrac with three constraint data elements of 16 bytes, whose
c     element size the library takes from the first two addresses.
      program legint
      implicit none
      include 'zefra.f'
      integer info, bad, maxev, major, minor, patch
      integer d1, d2, me, pop
      double precision x(2), f, lb(2), ub(2), xtol(2)
      double precision cdata(2, 3)
      external quad, linc
      bad = 0
      lb(1) = -10
      lb(2) = -10
      ub(1) = 10
      ub(2) = 10
      x(1) = 0
      x(2) = 0
      maxev = 5000
      call zefram(info, ZEFRA_LN_NELDERMEAD, 2, quad, 0, lb, ub, x, f,
     &     -1d300, 0d0, 0d0, 1d-10, xtol, 0, maxev, 0d0)
      if (info .lt. 0 .or. abs(x(1) - 1) .gt. 1d-4 .or.
     &    abs(x(2) - 2) .gt. 1d-4) then
         print *, 'FAIL zefram', info, x
         bad = bad + 1
      end if
c     Constraints a*x1 + b*x2 <= c, with (a, b) from the data element:
c     x1 <= 0.5, x2 <= 1 and x1 + x2 <= 10.
      cdata(1, 1) = 1
      cdata(2, 1) = 0
      cdata(1, 2) = 0
      cdata(2, 2) = 1
      cdata(1, 3) = 1
      cdata(2, 3) = 1
      x(1) = 0
      x(2) = 0
      call zefrac(info, ZEFRA_LN_COBYLA, 2, quad, 0, 3, linc,
     &     cdata(1, 1), cdata(1, 2), lb, ub, x, f, -1d300, 0d0, 0d0,
     &     1d-10, xtol, 0, maxev, 0d0)
      if (info .lt. 0 .or. abs(x(1) - 0.5d0) .gt. 1d-4 .or.
     &         abs(x(2) - 1) .gt. 1d-4) then
         print *, 'FAIL zefrac', info, x
         bad = bad + 1
      end if
      call zefrac(info, ZEFRA_LN_COBYLA, 2, quad, 0, -1, linc,
     &     cdata(1, 1), cdata(1, 2), lb, ub, x, f, -1d300, 0d0, 0d0,
     &     1d-10, xtol, 0, maxev, 0d0)
      if (info .ne. ZEFRA_INVALID_ARGS) bad = bad + 1
c     Seeding, version and the process-wide defaults.
      call zefsr(42)
      call zefrav(major, minor, patch)
      if (major .ne. 2 .or. minor .ne. 7 .or. patch .ne. 1) then
         bad = bad + 1
      end if
      call zefgls(d1, d2, me)
      if (d1 .ne. ZEFRA_LD_MMA .or. d2 .ne. ZEFRA_LN_COBYLA) then
         bad = bad + 1
      end if
      call zefssp(-3)
      call zefgsp(pop)
      if (pop .ne. 0) bad = bad + 1
      if (bad .ne. 0) then
         print *, bad, 'checks failed'
         stop 1
      end if
      print *, 'legacy interface ok'
      end

      subroutine quad(val, n, x, grad, needg, fdata)
      integer n, needg, fdata
      double precision val, x(n), grad(n)
      val = (x(1) - 1)**2 + (x(2) - 2)**2
      if (needg .eq. 1) then
         grad(1) = 2 * (x(1) - 1)
         grad(2) = 2 * (x(2) - 2)
      end if
      end

      subroutine linc(val, n, x, grad, needg, d)
      integer n, needg
      double precision val, x(n), grad(n), d(2), c
      c = 1
      if (d(1) .eq. 1 .and. d(2) .eq. 0) c = 0.5d0
      if (d(1) .eq. 1 .and. d(2) .eq. 1) c = 10
      val = d(1) * x(1) + d(2) * x(2) - c
      if (needg .eq. 1) then
         grad(1) = d(1)
         grad(2) = d(2)
      end if
      end
