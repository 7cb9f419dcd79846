! A free-form Fortran 95 program (compiled with -std=f95) that includes
! zefra.f and passes its own data to the objective: the point to reach
! and a counter of evaluations, in one array given as f_data.
program free_form
  implicit none
  include 'zefra.f'
  integer, parameter :: handle = selected_int_kind(18)
  integer(handle) :: opt
  integer :: info, evals, bad
  double precision :: x(2), f, dat(3)
  external :: shifted
  bad = 0
  dat(1) = 0.25d0   ! where the minimum is
  dat(2) = -0.75d0
  dat(3) = 0        ! evaluations, counted by the objective
  call zef_create(opt, ZEFRA_LN_NELDERMEAD, 2)
  call zef_set_min_objective(info, opt, shifted, dat)
  if (info /= ZEFRA_SUCCESS) bad = bad + 1
  call zef_set_lower_bounds1(info, opt, -2d0)
  call zef_set_upper_bounds1(info, opt, 2d0)
  call zef_set_xtol_rel(info, opt, 1d-10)
  x(1) = 1
  x(2) = 1
  call zef_optimize(info, opt, x, f)
  call zef_get_numevals(evals, opt)
  if (info < 0 .or. abs(x(1) - 0.25d0) > 1d-6 .or. &
      abs(x(2) + 0.75d0) > 1d-6 .or. f > 1d-12) then
    print *, 'FAIL optimize', info, x, f
    bad = bad + 1
  end if
  if (evals <= 0 .or. nint(dat(3)) /= evals) then
    print *, 'FAIL evaluations', evals, dat(3)
    bad = bad + 1
  end if
  call zef_destroy(opt)
  ! Without a valid handle every call fails.
  opt = 0
  call zef_optimize(info, opt, x, f)
  if (info /= ZEFRA_INVALID_ARGS) bad = bad + 1
  if (bad /= 0) then
    print *, bad, 'checks failed'
    stop 1
  end if
  print *, 'free-form program ok'
end program free_form

subroutine shifted(val, n, x, grad, need_gradient, dat)
  implicit none
  integer :: n, need_gradient, i
  double precision :: val, x(n), grad(n), dat(3)
  val = 0
  do i = 1, n
    val = val + (x(i) - dat(i))**2
    if (need_gradient == 1) grad(i) = 2 * (x(i) - dat(i))
  end do
  dat(3) = dat(3) + 1
end subroutine shifted
