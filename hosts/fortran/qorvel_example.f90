! qorvel_example - a Fortran host: prints a classic run's header, variable
! names, node labels and one node's series through the qorvel_results
! module.
!
!   qorvel_example [ZZL-FILE ZZN-FILE [NODE]]   default: sample.zzl sample.zzn 2
!
! Build, with PKG_CONFIG_PATH=<prefix>/lib/pkgconfig:
!   gfortran qorvel_results.f90 qorvel_example.f90 $(pkg-config --libs qorvel_results)
! For Windows add -static and run it beside qorvel_results.dll.
!
! Three numberings, each printed with its name: time steps as the
! simulation counts them (first_step to last_step), saved steps from 0 in
! the file (the window PREPROCESS_ZZN gives), and slots from 1 in the
! window (where PROCESS_ZZN puts values and finds extremes), printed here
! as the saved steps they are.
program qorvel_example
  use, intrinsic :: iso_c_binding, only: c_float, c_int32_t
  use qorvel_results
  implicit none

  character(len=qorvel_file_name_length) :: zzl_name, zzn_name
  character(len=qorvel_title_length) :: title
  character(len=qorvel_name_length), allocatable :: names(:)
  character(len=qorvel_label_length), allocatable :: labels(:)
  character(len=16) :: argument
  integer(c_int32_t) :: node_count, label_length, first_step, last_step, variable_count
  integer(c_int32_t) :: extra_words(5), status, node, window(2), span, slots, v, s
  real(c_float) :: time_step, save_interval
  real(c_float), allocatable :: values(:, :, :), maxima(:, :), minima(:, :)
  integer(c_int32_t), allocatable :: max_slot(:, :), min_slot(:, :)
  logical(4) :: combined

  zzl_name = 'sample.zzl'
  zzn_name = 'sample.zzn'
  node = 2
  if (command_argument_count() >= 2) then
    call get_command_argument(1, zzl_name)
    call get_command_argument(2, zzn_name)
  end if
  if (command_argument_count() >= 3) then
    call get_command_argument(3, argument)
    read (argument, *) node
  end if
  combined = .false.

  call process_zzl(zzl_name, title, node_count, label_length, time_step, first_step, &
                   last_step, save_interval, combined, variable_count, extra_words, status, &
                   qorvel_length(zzl_name), qorvel_length(title))
  call check(status, 'PROCESS_ZZL')
  write (*, '(a, a)') 'title          ', trim(title)
  write (*, '(a, i0)') 'nodes          ', node_count
  write (*, '(a, i0)') 'label length   ', label_length
  write (*, '(a, f0.3, a)') 'time step      ', time_step, ' s'
  write (*, '(a, i0, a, i0)') 'time steps     ', first_step, ' to ', last_step
  write (*, '(a, f0.3, a)') 'save interval  ', save_interval, ' s'
  write (*, '(a, i0)') 'variables      ', variable_count

  allocate (names(variable_count))
  call process_vars(zzl_name, variable_count, names, combined, status, &
                    qorvel_length(zzl_name), qorvel_length(names))
  call check(status, 'PROCESS_VARS')
  do v = 1, variable_count
    write (*, '(a, i0, a, a)') 'variable ', v, '     ', trim(names(v))
  end do

  ! An 8-character label fills only the first 8 characters of its slot.
  allocate (labels(node_count))
  labels = ' '
  call process_labels(zzl_name, node_count, labels, label_length, status, &
                      qorvel_length(zzl_name), qorvel_length(labels))
  call check(status, 'PROCESS_LABELS')
  do s = 1, node_count
    write (*, '(a, i0, a, a)') 'node ', s, '         ', trim(labels(s))
  end do

  ! The whole run: time-step numbers first_step to last_step.
  call preprocess_zzn([0.0_c_float, 0.0_c_float], [first_step, last_step], time_step, &
                      first_step, last_step, save_interval, window)
  span = window(2) - window(1)
  slots = span + 1
  write (*, '(a, i0, a, i0)') 'saved steps    ', window(1), ' to ', window(2)

  allocate (values(node_count, variable_count, slots), source=0.0_c_float)
  allocate (maxima(node_count, variable_count), minima(node_count, variable_count))
  allocate (max_slot(node_count, variable_count), min_slot(node_count, variable_count))
  call process_zzn(zzn_name, node, node_count, combined, variable_count, span, 1_c_int32_t, &
                   values, maxima, minima, max_slot, min_slot, status, window, &
                   qorvel_length(zzn_name))
  call check(status, 'PROCESS_ZZN')

  write (*, '(a, i0, a, a)') 'series of node ', node, ': ', trim(labels(node))
  write (*, '(a)', advance='no') ' saved    hours'
  do v = 1, variable_count
    write (*, '(a, i2)', advance='no') '   var', v
  end do
  write (*, '(a)') ''
  do s = 1, slots
    ! Hours from the start of the run: time-step number 1 is time 0.
    write (*, '(i6, f9.3)', advance='no') window(1) + s - 1, &
      (real(first_step - 1, c_float) * time_step &
       + real(window(1) + s - 1, c_float) * save_interval) / 3600.0_c_float
    write (*, '(*(f8.2))') values(node, :, s)
  end do
  write (*, '(a)', advance='no') '  minimum        '
  write (*, '(*(f8.2))') minima(node, :)
  write (*, '(a)', advance='no') '  at saved step  '
  write (*, '(*(i8))') window(1) + min_slot(node, :) - 1
  write (*, '(a)', advance='no') '  maximum        '
  write (*, '(*(f8.2))') maxima(node, :)
  write (*, '(a)', advance='no') '  at saved step  '
  write (*, '(*(i8))') window(1) + max_slot(node, :) - 1
  deallocate (names, labels, values, maxima, minima, max_slot, min_slot)

contains

  subroutine check(status, routine)
    integer(c_int32_t), intent(in) :: status
    character(len=*), intent(in) :: routine
    if (status /= 0) then
      write (*, '(a, a, i0, a)') routine, ': status ', status, ' (see qorvel_errorlog.txt)'
      stop 1
    end if
  end subroutine check
end program qorvel_example
