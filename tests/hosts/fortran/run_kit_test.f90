! The Fortran run kit (hosts/fortran/qorvel_runs.f90) against a run this
! program writes itself: a classic pair whose results file holds 8 of the 21
! saved steps its header announces, then grows. Built with -fcheck=all, so a
! wrong index inside the kit stops the program. Prints FAIL lines and exits
! 1 when anything differs. Runs in an empty directory. The statistics are
! checked against a plain reading of their conventions over the series the
! kit reads.
program run_kit_test
  use qorvel_runs
  use, intrinsic :: iso_c_binding, only: c_int32_t
  use, intrinsic :: iso_fortran_env, only: int64
  use, intrinsic :: ieee_arithmetic, only: ieee_is_nan, ieee_value, ieee_quiet_nan
  implicit none

  integer, parameter :: node_count = 4, variable_count = 6, announced = 21, first_written = 8
  real(c_double), parameter :: hours_per_step = 300.0_c_double / 3600.0_c_double
  character(len=12), parameter :: labels(node_count) = &
    [character(len=12) :: 'Weir inlet', 'Bridge', 'Sluice out', 'SLUICE OUT']
  integer :: failures = 0

  call write_header('kit.zzl')
  call write_steps('kit.zzn', 0, first_written)

  call check_names()
  call check_wrong_choices()
  call check_path_in_messages()
  call check_window()
  call check_envelope(first_written)
  call check_growing_run()
  call check_envelope(announced)
  call check_statistics()
  call check_replaced_run()
  call check_missing_file()

  if (failures > 0) then
    write (*, '(i0, a)') failures, ' problem(s)'
    stop 1
  end if
  write (*, '(a)') 'Fortran run kit: OK'

contains

  ! Node 3's first variable is never a number: its envelope has no value.
  real(c_float) function value_of(step, node, variable)
    integer, intent(in) :: step, node, variable
    if (node == 3 .and. variable == 1) then
      value_of = ieee_value(value_of, ieee_quiet_nan)
    else
      value_of = real(node * variable, c_float) + real(mod(step * 7 + node * 3 + variable, 11), c_float) * 0.5
    end if
  end function value_of

  subroutine write_header(path)
    character(len=*), intent(in) :: path
    character(len=768) :: header
    integer :: unit, k
    header = ' '
    header(1:8) = 'Kit test'
    do k = 1, node_count
      header(641 + 12 * (k - 1):652 + 12 * (k - 1)) = labels(k)
    end do
    open (newunit=unit, file=path, access='stream', form='unformatted', status='replace')
    write (unit) header
    write (unit, pos=257) 60.0_c_float, 1_c_int32_t        ! time step (s), first step
    write (unit, pos=385) 101_c_int32_t, 5_c_int32_t        ! last step, steps per save
    write (unit, pos=393) int(node_count, c_int32_t), 12_c_int32_t
    close (unit)
  end subroutine write_header

  ! Saved steps first .. first+count-1 (from 0), written in place as a
  ! simulation does (the file is made anew for step 0). A later run of the
  ! same network has its values shifted.
  subroutine write_steps(path, first, count, shift)
    character(len=*), intent(in) :: path
    integer, intent(in) :: first, count
    real(c_float), intent(in), optional :: shift
    real(c_float) :: offset
    integer :: unit, t, j, v
    offset = 0
    if (present(shift)) offset = shift
    if (first == 0) then
      open (newunit=unit, file=path, access='stream', form='unformatted', status='replace')
    else
      open (newunit=unit, file=path, access='stream', form='unformatted', status='old')
    end if
    write (unit, pos=1 + first * node_count * variable_count * 4) &
      (((value_of(t, j, v) + offset, v = 1, variable_count), j = 1, node_count), t = first, first + count - 1)
    close (unit)
  end subroutine write_steps

  subroutine open_kit(run)
    type(qorvel_run), intent(inout) :: run
    integer :: status
    call open_run(run, 'kit.zzl', status)
    if (status /= qorvel_ok) then
      write (*, '(a)') 'FAIL: cannot open kit.zzl: ' // run_message(run)
      stop 1
    end if
  end subroutine open_kit

  ! The same series by label and name in any letter case with trailing
  ! blanks, and by position.
  subroutine check_names()
    type(qorvel_run) :: run
    type(qorvel_run_header) :: header
    character(len=16), parameter :: node_names(3) = [character(len=16) :: 'Bridge', 'bridge  ', 'BRIDGE']
    character(len=16), parameter :: variable_names(3) = [character(len=16) :: 'Stage', 'STAGE', 'stage ']
    real(c_float), allocatable :: values(:), expected(:)
    real(c_double), allocatable :: hours(:)
    integer :: status, k, t
    call open_kit(run)
    header = run_header(run)
    call expect(header%title == 'Kit test', 'title ' // header%title)
    call expect(header%node_count == node_count .and. header%variable_count == variable_count, &
                'counts of nodes and variables')
    call expect(header%step_count == first_written .and. header%announced_step_count == announced, &
                'saved steps in the file and announced')
    call expect(node_label(run, 2) == 'Bridge' .and. variable_name(run, 2) == 'Stage', &
                'label of node 2 and name of variable 2')
    expected = [(value_of(t, 2, 2), t = 0, first_written - 1)]
    do k = 1, size(node_names)
      call read_series(run, node_names(k), variable_names(k), values, hours, status)
      call expect(status == qorvel_ok, 'read by ' // trim(node_names(k)) // ': ' // run_message(run))
      call expect(same(values, expected), 'values by ' // trim(node_names(k)))
      call expect(size(hours) == first_written, 'times by ' // trim(node_names(k)))
      if (size(hours) == first_written) &
        call expect(all(abs(hours - [(t * hours_per_step, t = 0, first_written - 1)]) < 1e-12_c_double), &
                    'hours of the saved steps')
    end do
    call read_series(run, 2, 2, values, hours, status)
    call expect(status == qorvel_ok .and. same(values, expected), 'read by position')
    call close_run(run)
  end subroutine check_names

  ! Each wrong choice fails with a status and a message naming it, and
  ! leaves the run usable.
  subroutine check_wrong_choices()
    type(qorvel_run) :: run
    character(len=16), parameter :: nodes(4) = [character(len=16) :: 'Nowhere', 'Bridge', 'Sluice out', ' Bridge']
    character(len=16), parameter :: variables(4) = [character(len=16) :: 'Stage', 'Depth', 'Stage', 'Stage']
    character(len=32), parameter :: said(4) = [character(len=32) :: '''Nowhere''', '''Depth''', &
                                                '2 nodes are called', ''' Bridge''']
    integer, parameter :: positions(2, 3) = reshape([5, 1, 0, 1, 1, 7], [2, 3])
    real(c_float), allocatable :: values(:), window(:, :, :)
    real(c_double), allocatable :: hours(:)
    integer :: status, k
    call open_kit(run)
    do k = 1, size(nodes)
      call read_series(run, nodes(k), variables(k), values, hours, status)
      call expect(status == qorvel_bad_selection .and. size(values) == 0, &
                  'a wrong name gives no values: ' // trim(nodes(k)) // '/' // trim(variables(k)))
      call expect(index(run_message(run), trim(said(k))) > 0, &
                  'message for ' // trim(nodes(k)) // '/' // trim(variables(k)) // ': ' // run_message(run))
    end do
    call expect(node_index(run, 'Nowhere') == 0 .and. variable_index(run, 'Depth') == 0, &
                'lookup of a missing name')
    do k = 1, size(positions, 2)
      call read_series(run, positions(1, k), positions(2, k), values, hours, status)
      call expect(status == qorvel_bad_selection .and. index(run_message(run), 'outside') > 0, &
                  'a position outside the run: ' // run_message(run))
    end do
    call read_window(run, [character(len=8) :: 'Bridge', 'Nowhere'], [character(len=8) :: 'Stage'], &
                     0.0_c_double, 1.0_c_double, window, status)
    call expect(status == qorvel_bad_selection .and. index(run_message(run), 'Nowhere') > 0, &
                'a window with a wrong name: ' // run_message(run))
    call read_series(run, 'Bridge', 'Stage', values, hours, status)
    call expect(status == qorvel_ok .and. run_message(run) == '', 'a read after a wrong choice')
    call close_run(run)
    call read_series(run, 'Bridge', 'Stage', values, hours, status)
    call expect(status /= qorvel_ok .and. len(run_message(run)) > 0, 'a read on a closed run')
  end subroutine check_wrong_choices

  ! A path in a long, blank-padded variable, as Fortran keeps them, reaches
  ! messages without its padding.
  subroutine check_path_in_messages()
    type(qorvel_run) :: run
    character(len=4000) :: padded
    real(c_float), allocatable :: values(:)
    real(c_double), allocatable :: hours(:)
    integer :: status
    padded = 'kit.zzl'
    call open_run(run, padded, status)
    call expect(status == qorvel_ok, 'open by a padded path: ' // run_message(run))
    call read_series(run, 5, 1, values, hours, status)
    call expect(status == qorvel_bad_selection .and. index(run_message(run), 'kit.zzl') > 0 &
                .and. len(run_message(run)) < 200, 'the path trimmed in: ' // run_message(run))
    call close_run(run)
  end subroutine check_path_in_messages

  ! Exactly the saved steps at 0.5 h to 1 h (steps 6 to 12), nodes and
  ! variables in the order asked for, values(variable, node, step).
  subroutine check_window()
    type(qorvel_run) :: run
    real(c_float), allocatable :: values(:, :, :)
    real(c_double), allocatable :: hours(:)
    integer :: status, t
    call open_kit(run)
    call read_window(run, [character(len=10) :: 'Bridge', 'Weir inlet'], [character(len=8) :: 'Flow', 'Velocity'], &
                     0.5_c_double, 1.0_c_double, values, status, hours)
    call expect(status == qorvel_ok, 'window: ' // run_message(run))
    ! the file holds steps 0 to 7 so far
    call expect(all(shape(values) == [2, 2, 2]), 'window shape, cut at the steps in the file')
    if (all(shape(values) == [2, 2, 2])) then
      do t = 6, 7
        call expect(values(1, 1, t - 5) == value_of(t, 2, 1) .and. values(2, 1, t - 5) == value_of(t, 2, 3) &
                    .and. values(1, 2, t - 5) == value_of(t, 1, 1) .and. values(2, 2, t - 5) == value_of(t, 1, 3), &
                    'window values')
      end do
      call expect(abs(hours(1) - 0.5_c_double) < 1e-12_c_double, 'window starts at 0.5 h')
    end if
    call read_window(run, [2], [1], 30.0_c_double, 40.0_c_double, values, status)
    call expect(status == qorvel_ok .and. size(values, 3) == 0, 'a window after the run holds no step')
    call close_run(run)
  end subroutine check_window

  ! The envelope against a plain reading of every series; with `steps`
  ! saved steps in the file.
  subroutine check_envelope(steps)
    integer, intent(in) :: steps
    type(qorvel_run) :: run
    real(c_float), allocatable :: values(:), maxima(:), minima(:)
    real(c_double), allocatable :: hours(:), max_hours(:), min_hours(:)
    integer :: status, j, v, top, bottom, t
    call open_kit(run)
    do v = 1, variable_count
      call read_envelope(run, v, maxima, max_hours, minima, min_hours, status)
      call expect(status == qorvel_ok .and. size(maxima) == node_count, 'envelope: ' // run_message(run))
      if (status /= qorvel_ok) cycle
      do j = 1, node_count
        call read_series(run, j, v, values, hours, status)
        call expect(size(values) == steps, 'series length')
        top = 0
        bottom = 0
        do t = 1, size(values)
          if (ieee_is_nan(values(t))) cycle
          if (top == 0) top = t
          if (bottom == 0) bottom = t
          if (values(t) > values(top)) top = t
          if (values(t) < values(bottom)) bottom = t
        end do
        if (top == 0) then
          call expect(ieee_is_nan(maxima(j)) .and. ieee_is_nan(minima(j)) .and. ieee_is_nan(max_hours(j)) &
                      .and. ieee_is_nan(min_hours(j)), 'a series with no value has a NaN envelope')
        else
          call expect(maxima(j) == values(top) .and. max_hours(j) == hours(top), 'maximum and its time')
          call expect(minima(j) == values(bottom) .and. min_hours(j) == hours(bottom), 'minimum and its time')
        end if
      end do
    end do
    call read_envelope(run, 'Stage', maxima, max_hours, minima, min_hours, status)
    call expect(status == qorvel_ok .and. size(maxima) == node_count, 'envelope by name')
    call close_run(run)
  end subroutine check_envelope

  ! A run kept open while its results file grows: refresh makes the new
  ! steps readable, and only whole steps count.
  subroutine check_growing_run()
    type(qorvel_run) :: run
    type(qorvel_run_header) :: header
    real(c_float), allocatable :: values(:)
    real(c_double), allocatable :: hours(:)
    integer(int64) :: step_count
    integer :: status, t, unit
    call open_kit(run)
    call write_steps('kit.zzn', first_written, 5)
    ! half a step more: not yet a saved step
    open (newunit=unit, file='kit.zzn', access='stream', form='unformatted', status='old', position='append')
    write (unit) (1.0_c_float, t = 1, variable_count * node_count / 2)
    close (unit)
    call refresh_run(run, status, step_count)
    call expect(status == qorvel_ok .and. step_count == first_written + 5, 'refresh sees the whole new steps')
    call read_series(run, 'Bridge ', 'Unit Mode', values, hours, status)
    call expect(status == qorvel_ok, 'read after refresh: ' // run_message(run))
    call expect(same(values, [(value_of(t, 2, 5), t = 0, first_written + 4)]), 'values after refresh')
    ! the rest of the run, over the half step
    call write_steps('kit.zzn', first_written + 5, announced - first_written - 5)
    call refresh_run(run, status, step_count)
    call expect(status == qorvel_ok .and. step_count == announced, 'refresh at the end of the run')
    header = run_header(run)
    call expect(header%generation == 0, 'an appended file is not a new generation')
    call read_series(run, 'Weir inlet', 'Unit State', values, hours, status)
    call expect(same(values, [(value_of(t, 1, 6), t = 0, announced - 1)]), 'the whole run')
    call expect(abs(hours(announced) - (announced - 1) * hours_per_step) < 1e-12_c_double, 'time of the last step')
    call close_run(run)
  end subroutine check_growing_run

  ! A simulation started again under the same names: the same network is
  ! taken up as a new generation, another network is refused with a message
  ! and no step of the old file is handed out after.
  subroutine check_replaced_run()
    type(qorvel_run) :: run
    type(qorvel_run_header) :: header
    real(c_float), allocatable :: values(:)
    real(c_double), allocatable :: hours(:)
    integer(int64) :: step_count
    integer :: status, t, unit
    call open_kit(run)
    call write_steps('kit.zzn', 0, 10, 100.0_c_float)
    call refresh_run(run, status, step_count)
    header = run_header(run)
    call expect(status == qorvel_ok .and. step_count == 10 .and. header%generation == 1, &
                'the same network started again: ' // run_message(run))
    call read_series(run, 'Bridge', 'Stage', values, hours, status)
    call expect(same(values, [(value_of(t, 2, 2) + 100.0_c_float, t = 0, 9)]), 'values of the new generation')
    ! another network: 3 nodes instead of 4, and fewer steps than were handed out
    open (newunit=unit, file='kit.zzl', access='stream', form='unformatted', status='old')
    write (unit, pos=393) 3_c_int32_t
    close (unit)
    call write_steps('kit.zzn', 0, 2)
    call refresh_run(run, status)
    call expect(status == qorvel_replaced .and. len(run_message(run)) > 0, &
                'another network under the same names: ' // run_message(run))
    call read_series(run, 'Bridge', 'Stage', values, hours, status)
    call expect(status /= qorvel_ok .or. size(values) <= 2, 'no old step after a refused refresh')
    call close_run(run)
  end subroutine check_replaced_run

  subroutine check_missing_file()
    type(qorvel_run) :: run
    integer :: status
    call open_run(run, 'no_such_run.zzl', status)
    call expect(status == qorvel_not_found, 'status for a missing file')
    call expect(index(run_message(run), 'no_such_run') > 0, 'the message names the file: ' // run_message(run))
  end subroutine check_missing_file

  ! Equal element by element, NaN equal to NaN.
  logical function same(got, want)
    real(c_float), intent(in) :: got(:), want(:)
    same = size(got) == size(want)
    if (same) same = all(got == want .or. (ieee_is_nan(got) .and. ieee_is_nan(want)))
  end function same

  ! Statistics of every node for variables 1 and 2 (thresholds between
  ! their values, and none for 3), and the events of variable 1, against a
  ! plain reading of each series: linear between saved steps, an interval
  ! touching a NaN counting nothing, events as spans above (no merging).
  subroutine check_statistics()
    type(qorvel_run) :: run
    real(c_double), allocatable :: table(:, :, :), named(:, :, :), events(:, :), hours(:)
    real(c_float), allocatable :: values(:)
    real(c_double) :: levels(3), a, b, dt, volume, covered, above, first, expected(stat_fields), tolerance
    integer :: status, j, v, t, spans, e, k
    logical :: any_value
    call open_kit(run)
    levels = [2.5_c_double, 5.0_c_double, ieee_value(1.0_c_double, ieee_quiet_nan)]
    call read_statistics(run, ['STAGE   ', 'Nonsense'], levels(1:2), table, status)
    call expect(status == qorvel_bad_selection, 'a variable not in the run: ' // run_message(run))
    call read_statistics(run, [1, 2, 3], levels(1:2), table, status)
    call expect(status == qorvel_bad_argument .and. size(table) == 0, 'one threshold short: ' // run_message(run))
    call read_statistics(run, [1, 2, 3], levels, table, status)
    call expect(status == qorvel_ok, 'statistics: ' // run_message(run))
    if (status /= qorvel_ok) return
    call expect(all(shape(table) == [stat_fields, 3, node_count]), 'statistics table shape')
    do j = 1, node_count
      do v = 1, 3
        call read_series(run, j, v, values, hours, status)
        volume = 0
        covered = 0
        above = 0
        first = ieee_value(first, ieee_quiet_nan)
        spans = 0
        any_value = .false.
        expected = ieee_value(1.0_c_double, ieee_quiet_nan)
        do t = 1, size(values)
          if (ieee_is_nan(values(t))) cycle
          if (.not. any_value) then
            expected(stat_max) = values(t)
            expected(stat_min) = values(t)
            expected(stat_time_of_max) = hours(t)
            expected(stat_time_of_min) = hours(t)
          end if
          any_value = .true.
          if (values(t) > expected(stat_max)) then
            expected(stat_max) = values(t)
            expected(stat_time_of_max) = hours(t)
          end if
          if (values(t) < expected(stat_min)) then
            expected(stat_min) = values(t)
            expected(stat_time_of_min) = hours(t)
          end if
          b = values(t)
          if (t == 1) then
            if (b > levels(v)) then
              spans = spans + 1
              first = hours(t)
            end if
            cycle
          end if
          a = values(t - 1)
          dt = hours(t) - hours(t - 1)
          volume = volume + 3600 * dt * (a + b) / 2
          covered = covered + dt
          if (a > levels(v) .and. b > levels(v)) then
            above = above + dt
          else if (a > levels(v)) then
            above = above + dt * (a - levels(v)) / (a - b)
          else if (b > levels(v)) then
            above = above + dt * (b - levels(v)) / (b - a)
            spans = spans + 1
            if (ieee_is_nan(first)) first = hours(t) - dt * (b - levels(v)) / (b - a)
          end if
        end do
        if (any_value) then
          expected(stat_volume) = volume
          expected(stat_covered_hours) = covered
          expected(stat_mean) = volume / (3600 * covered)
          if (.not. ieee_is_nan(levels(v))) then
            expected(stat_duration_above_hours) = above
            expected(stat_first_above_hours) = first
            expected(stat_events) = spans
          end if
        end if
        do k = 1, stat_fields
          if (k == stat_volume_positive .or. k == stat_volume_negative) cycle
          tolerance = 1e-9_c_double * max(1.0_c_double, abs(expected(k)))
          call expect((ieee_is_nan(expected(k)) .and. ieee_is_nan(table(k, v, j))) .or. &
                      abs(table(k, v, j) - expected(k)) <= tolerance, 'statistic field ' // decimal(k) // &
                      ' of node ' // decimal(j) // ', variable ' // decimal(v))
        end do
        ! These series never go below zero.
        if (any_value) call expect(table(stat_volume_positive, v, j) == table(stat_volume, v, j) .and. &
                                   table(stat_volume_negative, v, j) == 0, 'positive and negative volumes')
      end do
    end do
    ! By name, the same as by position.
    call read_statistics(run, ['stage '], levels(2:2), named, status)
    call expect(status == qorvel_ok, 'statistics by name: ' // run_message(run))
    if (status == qorvel_ok) call expect(all(named(:, 1, :) == table(:, 2, :) .or. &
                                             (ieee_is_nan(named(:, 1, :)) .and. ieee_is_nan(table(:, 2, :)))), &
                                         'statistics by name')
    ! The events of variable 1 are those counted, node by node.
    call read_events(run, 1, levels(1), events, status)
    call expect(status == qorvel_ok, 'events: ' // run_message(run))
    call expect(size(events, 2) == nint(sum(table(stat_events, 1, :), mask=.not. ieee_is_nan(table(stat_events, 1, :)))), &
                'events listed as counted')
    do j = 1, node_count
      above = 0
      do e = 1, size(events, 2)
        if (nint(events(event_node, e)) == j) above = above + events(event_duration_hours, e)
      end do
      if (.not. ieee_is_nan(table(stat_duration_above_hours, 1, j))) &
        call expect(abs(above - table(stat_duration_above_hours, 1, j)) <= 1e-9_c_double, 'event hours of a node')
    end do
    call close_run(run)
  end subroutine check_statistics

  function decimal(n) result(text)
    integer, intent(in) :: n
    character(len=:), allocatable :: text
    character(len=12) :: buffer
    write (buffer, '(i0)') n
    text = trim(buffer)
  end function decimal

  subroutine expect(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (.not. condition) then
      failures = failures + 1
      write (*, '(a)') 'FAIL: ' // what
    end if
  end subroutine expect
end program run_kit_test
