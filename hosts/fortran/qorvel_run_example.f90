! qorvel_run_example - a Fortran host on the run-handle library: prints a
! run's header, one node's series of one variable chosen by label and name,
! and its maximum and minimum with their times. Given a number of seconds,
! it follows a run that a simulation is still writing: it prints steps as
! they arrive, until the run holds every step its header announces or no
! step has come for that long.
!
!   qorvel_run_example RUN NODE VARIABLE [SECONDS]
!   qorvel_run_example flood.zzl BR12 Stage 30
!
! Build, with PKG_CONFIG_PATH=<prefix>/lib/pkgconfig:
!   gfortran qorvel_runs.f90 qorvel_run_example.f90 $(pkg-config --libs qorvel_run)
! For Windows (x86_64-w64-mingw32-gfortran) add -static and run it beside
! qorvel_run.dll.
!
! Exit status: 0 when done, 2 for a wrong argument or a run that cannot be
! read, with one line on standard error saying why.
program qorvel_run_example
  use qorvel_runs
  use, intrinsic :: iso_fortran_env, only: int64, error_unit, output_unit
  implicit none

  type(qorvel_run) :: run
  type(qorvel_run_header) :: header
  character(len=4096) :: path
  character(len=256) :: node, variable, argument
  integer :: status, follow_seconds, quiet_seconds, j, v
  integer(int64) :: shown, step_count, k
  real(c_float), allocatable :: values(:), maxima(:), minima(:)
  real(c_double), allocatable :: hours(:), max_hours(:), min_hours(:)

  if (command_argument_count() < 3) call fail('usage: qorvel_run_example RUN NODE VARIABLE [SECONDS]')
  call get_command_argument(1, path)
  call get_command_argument(2, node)
  call get_command_argument(3, variable)
  follow_seconds = 0
  if (command_argument_count() >= 4) then
    call get_command_argument(4, argument)
    read (argument, *, iostat=status) follow_seconds
    if (status /= 0 .or. follow_seconds < 0) call fail('SECONDS is a whole number of seconds, not ' // trim(argument))
  end if

  call open_run(run, path, status)
  if (status /= qorvel_ok) call fail(run_message(run))
  header = run_header(run)
  write (*, '(a, a)') 'title        ', header%title
  write (*, '(a, i0, a, i0, a)') 'nodes        ', header%node_count, ', variables ', header%variable_count
  write (*, '(a, i0, a, i0)') 'saved steps  ', header%step_count, ' of ', header%announced_step_count

  ! What the user asked for must exist before anything is read.
  j = node_index(run, node)
  if (j == 0) call fail(run_message(run))
  v = variable_index(run, variable)
  if (v == 0) call fail(run_message(run))
  write (*, '(a, a, a, a)') 'series       ', node_label(run, j), ' ', variable_name(run, v)
  ! Saved steps count from 0 in the file, as every call here counts them.
  write (*, '(a)') ' saved       hours           value'

  shown = 0
  quiet_seconds = 0
  do
    call read_series(run, j, v, values, hours, status)
    if (status /= qorvel_ok) call fail(run_message(run))
    do k = shown + 1, size(values, kind=int64)
      write (*, '(i6, f12.4, g16.7)') k - 1, hours(k), values(k)
    end do
    shown = size(values, kind=int64)
    flush (output_unit)   ! whoever watches a growing run sees each step as it comes
    if (shown >= header%announced_step_count .or. quiet_seconds >= follow_seconds) exit
    call sleep(1)
    call refresh_run(run, status, step_count)
    if (status /= qorvel_ok) call fail(run_message(run))
    quiet_seconds = merge(0, quiet_seconds + 1, step_count > shown)
  end do

  call read_envelope(run, v, maxima, max_hours, minima, min_hours, status)
  if (status /= qorvel_ok) call fail(run_message(run))
  write (*, '(a, g16.7, a, f12.4, a)') 'maximum ', maxima(j), ' at ', max_hours(j), ' h'
  write (*, '(a, g16.7, a, f12.4, a)') 'minimum ', minima(j), ' at ', min_hours(j), ' h'
  ! The main program's arrays outlive it; freeing them keeps leak checkers quiet.
  deallocate (values, hours, maxima, minima, max_hours, min_hours)
  call close_run(run)

contains

  subroutine fail(message)
    character(len=*), intent(in) :: message
    write (error_unit, '(a)') 'qorvel_run_example: ' // message
    call close_run(run)
    stop 2
  end subroutine fail
end program qorvel_run_example
