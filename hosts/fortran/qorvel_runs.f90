! qorvel_runs - Fortran over the run-handle library (qorvel_run.dll /
! libqorvel_run.so, include/qorvel_run.h): open a run once, choose nodes
! and variables by label and name, read one series, a window or the
! envelope, the statistics of series (durations above thresholds, volumes,
! events), and follow a run that a simulation is still writing.
!
!   use qorvel_runs
!   type(qorvel_run) :: run
!   real(c_float), allocatable :: stage(:)
!   real(c_double), allocatable :: hours(:)
!   integer :: status
!   call open_run(run, 'flood.zzl', status)
!   if (status == qorvel_ok) call read_series(run, 'BR12', 'Stage', stage, hours, status)
!   if (status /= qorvel_ok) print '(a)', run_message(run)
!   call close_run(run)
!
! Every procedure that can fail has an integer status (qorvel_ok, or one of
! the library's status values) and never stops the program; run_message
! then says what went wrong, naming the file, the step or the name asked
! for. Nodes and variables are counted from 1 here; labels and names match
! whatever their letter case and trailing blanks, and a name that two
! nodes share must be given by position. Times are hours from the start of
! the run, exact to the stored time step. Values are single precision, as
! stored; a series with no value has NaN for its extremes and their times.
!
! Build (Linux):   gfortran qorvel_runs.f90 my_program.f90 -L<prefix>/lib -lqorvel_run
! Build (Windows): x86_64-w64-mingw32-gfortran qorvel_runs.f90 my_program.f90
!                  -L<prefix>/lib -lqorvel_run.dll -static  (qorvel_run.dll beside the program;
!                  -lNAME.dll names the import library, which -static would pass over)
module qorvel_runs
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: int64
  use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_quiet_nan, ieee_is_nan
  implicit none
  private

  public :: qorvel_run, qorvel_run_header
  public :: open_run, close_run, run_header, run_message, refresh_run
  public :: node_index, variable_index, node_label, variable_name
  public :: read_series, read_window, read_envelope, step_hours
  public :: read_statistics, read_events
  public :: c_float, c_double

  ! Status values of qorvel_run.h.
  integer, parameter, public :: qorvel_ok = 0, qorvel_bad_argument = 1, qorvel_not_found = 2, &
    qorvel_access_denied = 3, qorvel_not_a_file = 4, qorvel_open_failed = 5, &
    qorvel_bad_header = 6, qorvel_truncated = 7, qorvel_step_not_in_file = 8, &
    qorvel_read_failed = 9, qorvel_out_of_memory = 10, qorvel_bad_selection = 11, &
    qorvel_buffer_too_small = 12, qorvel_replaced = 13
  ! Layouts: a ZZL header file with a ZZN results file, or one combined file.
  integer, parameter, public :: qorvel_layout_classic = 1, qorvel_layout_combined = 2

  ! Fields of read_statistics' table, in this order: extremes and the hours
  ! where each first occurs; the mean over the time covered; the volume
  ! (trapezoid rule, the value's unit x seconds: m3/s gives m3) with its
  ! parts above and below zero; the hours covered by intervals with both
  ! ends valued; hours strictly above the threshold, the first hour above
  ! and the number of events above (NaN without a threshold).
  integer, parameter, public :: stat_max = 1, stat_time_of_max = 2, stat_min = 3, stat_time_of_min = 4, &
    stat_mean = 5, stat_volume = 6, stat_volume_positive = 7, stat_volume_negative = 8, &
    stat_covered_hours = 9, stat_duration_above_hours = 10, stat_first_above_hours = 11, &
    stat_events = 12, stat_fields = 12
  ! Fields of read_events' table: the node (position from 1), start, end and
  ! hours above, the peak over the saved steps inside and its hour, and the
  ! volume above the threshold (value unit x seconds).
  integer, parameter, public :: event_node = 1, event_start_hours = 2, event_end_hours = 3, &
    event_duration_hours = 4, event_peak = 5, event_time_of_peak = 6, event_volume_above = 7, &
    event_fields = 7

  integer(c_int32_t), parameter :: window_exact = 0
  integer(c_int32_t), parameter :: thresholds_per_variable = 1
  integer, parameter :: message_size = 1024

  type, bind(c) :: run_error_record
    integer(c_int32_t) :: status = 0
    integer(c_int32_t) :: file = 0
    integer(c_int64_t) :: saved_step = -1
    integer(c_int64_t) :: record = -1
    character(kind=c_char) :: message(message_size) = c_null_char
  end type run_error_record

  type, bind(c) :: run_info_record
    integer(c_int32_t) :: layout, node_count, variable_count, label_length
    real(c_float) :: time_step, save_interval
    integer(c_int32_t) :: steps_per_save, first_step, last_step, generation
    integer(c_int64_t) :: announced_step_count, step_count
    ! unsigned in C; Fortran has no unsigned integers and files stay below 2^63 bytes
    integer(c_int64_t) :: header_file_bytes, results_file_bytes
  end type run_info_record

  type, bind(c) :: run_selection
    type(c_ptr) :: nodes = c_null_ptr
    integer(c_int32_t) :: node_count = 0
    integer(c_int32_t) :: variable_count = 0
    type(c_ptr) :: variables = c_null_ptr
    integer(c_int64_t) :: first_step = 0
    integer(c_int64_t) :: step_count = 0
    integer(c_int64_t) :: step_stride = 1
  end type run_selection

  ! An open run. Copies share the library's handle: close one copy only.
  type :: qorvel_run
    type(c_ptr), private :: handle = c_null_ptr
    character(len=:), allocatable, private :: path
    character(len=:), allocatable, private :: message
  end type qorvel_run

  ! The header of a run and how much of it is in the file now.
  type :: qorvel_run_header
    character(len=:), allocatable :: title
    integer :: layout = 0, node_count = 0, variable_count = 0, label_length = 0
    real(c_float) :: time_step = 0, save_interval = 0   ! seconds, as stored
    integer :: steps_per_save = 0, first_step = 0, last_step = 0
    integer :: generation = 0            ! +1 each time refresh_run reopened a replaced file
    integer(int64) :: announced_step_count = 0   ! saved steps the header announces
    integer(int64) :: step_count = 0             ! saved steps whole in the file
  end type qorvel_run_header

  ! A node or variable by label/name, or by position from 1.
  interface read_series
    module procedure read_series_by_name, read_series_by_position
  end interface read_series
  interface read_window
    module procedure read_window_by_name, read_window_by_position
  end interface read_window
  interface read_statistics
    module procedure read_statistics_by_name, read_statistics_by_position
  end interface read_statistics
  interface read_events
    module procedure read_events_by_name, read_events_by_position
  end interface read_events
  interface read_envelope
    module procedure read_envelope_by_name, read_envelope_by_position
  end interface read_envelope

  interface
    integer(c_int32_t) function c_open(path, run, error) bind(c, name='qorvel_run_open')
      import :: c_char, c_ptr, c_int32_t, run_error_record
      character(kind=c_char), intent(in) :: path(*)
      type(c_ptr), intent(out) :: run
      type(run_error_record), intent(inout) :: error
    end function c_open

    subroutine c_close(run) bind(c, name='qorvel_run_close')
      import :: c_ptr
      type(c_ptr), value :: run
    end subroutine c_close

    integer(c_int32_t) function c_describe(run, info) bind(c, name='qorvel_run_describe')
      import :: c_ptr, c_int32_t, run_info_record
      type(c_ptr), value :: run
      type(run_info_record), intent(out) :: info
    end function c_describe

    integer(c_int32_t) function c_title(run, buffer, buffer_size, length) &
        bind(c, name='qorvel_run_title')
      import :: c_ptr, c_int32_t, c_char, c_size_t
      type(c_ptr), value :: run
      character(kind=c_char), intent(out) :: buffer(*)
      integer(c_size_t), value :: buffer_size
      integer(c_size_t), intent(out) :: length
    end function c_title

    integer(c_int32_t) function c_node_label(run, node, buffer, buffer_size, length) &
        bind(c, name='qorvel_run_node_label')
      import :: c_ptr, c_int32_t, c_char, c_size_t
      type(c_ptr), value :: run
      integer(c_int32_t), value :: node
      character(kind=c_char), intent(out) :: buffer(*)
      integer(c_size_t), value :: buffer_size
      integer(c_size_t), intent(out) :: length
    end function c_node_label

    integer(c_int32_t) function c_variable_name(run, variable, buffer, buffer_size, length) &
        bind(c, name='qorvel_run_variable_name')
      import :: c_ptr, c_int32_t, c_char, c_size_t
      type(c_ptr), value :: run
      integer(c_int32_t), value :: variable
      character(kind=c_char), intent(out) :: buffer(*)
      integer(c_size_t), value :: buffer_size
      integer(c_size_t), intent(out) :: length
    end function c_variable_name

    integer(c_int32_t) function c_step_times(run, first_step, step_count, seconds) &
        bind(c, name='qorvel_run_step_times')
      import :: c_ptr, c_int32_t, c_int64_t, c_double
      type(c_ptr), value :: run
      integer(c_int64_t), value :: first_step, step_count
      real(c_double), intent(out) :: seconds(*)
    end function c_step_times

    integer(c_int32_t) function c_time_window(run, start_hours, end_hours, rule, first_step, &
        step_count) bind(c, name='qorvel_run_time_window')
      import :: c_ptr, c_int32_t, c_int64_t, c_double
      type(c_ptr), value :: run
      real(c_double), value :: start_hours, end_hours
      integer(c_int32_t), value :: rule
      integer(c_int64_t), intent(out) :: first_step, step_count
    end function c_time_window

    integer(c_int32_t) function c_read(run, selection, values, value_capacity, error) &
        bind(c, name='qorvel_run_read')
      import :: c_ptr, c_int32_t, c_float, c_size_t, run_selection, run_error_record
      type(c_ptr), value :: run
      type(run_selection), intent(in) :: selection
      real(c_float), intent(out) :: values(*)
      integer(c_size_t), value :: value_capacity
      type(run_error_record), intent(inout) :: error
    end function c_read

    integer(c_int32_t) function c_envelope(run, selection, maxima, max_steps, minima, min_steps, &
        error) bind(c, name='qorvel_run_envelope')
      import :: c_ptr, c_int32_t, c_int64_t, c_float, run_selection, run_error_record
      type(c_ptr), value :: run
      type(run_selection), intent(in) :: selection
      real(c_float), intent(out) :: maxima(*), minima(*)
      integer(c_int64_t), intent(out) :: max_steps(*), min_steps(*)
      type(run_error_record), intent(inout) :: error
    end function c_envelope

    integer(c_int32_t) function c_statistics(run, selection, threshold_kind, thresholds, separation_seconds, &
        statistics, statistics_capacity, error) bind(c, name='qorvel_run_statistics')
      import :: c_ptr, c_int32_t, c_double, c_size_t, run_selection, run_error_record
      type(c_ptr), value :: run
      type(run_selection), intent(in) :: selection
      integer(c_int32_t), value :: threshold_kind
      real(c_double), intent(in) :: thresholds(*)
      real(c_double), value :: separation_seconds
      real(c_double), intent(out) :: statistics(*)
      integer(c_size_t), value :: statistics_capacity
      type(run_error_record), intent(inout) :: error
    end function c_statistics

    integer(c_int32_t) function c_events(run, selection, threshold_kind, thresholds, separation_seconds, &
        events, event_capacity, event_count, error) bind(c, name='qorvel_run_events')
      import :: c_ptr, c_int32_t, c_int64_t, c_double, run_selection, run_error_record
      type(c_ptr), value :: run
      type(run_selection), intent(in) :: selection
      integer(c_int32_t), value :: threshold_kind
      real(c_double), intent(in) :: thresholds(*)
      real(c_double), value :: separation_seconds
      real(c_double), intent(out) :: events(*)
      integer(c_int64_t), value :: event_capacity
      integer(c_int64_t), intent(out) :: event_count
      type(run_error_record), intent(inout) :: error
    end function c_events

    integer(c_int32_t) function c_refresh(run, step_count, error) bind(c, name='qorvel_run_refresh')
      import :: c_ptr, c_int32_t, c_int64_t, run_error_record
      type(c_ptr), value :: run
      integer(c_int64_t), intent(out) :: step_count
      type(run_error_record), intent(inout) :: error
    end function c_refresh
  end interface

contains

  ! --- open, close, describe -------------------------------------------------

  subroutine open_run(run, path, status)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: path
    integer, intent(out) :: status
    type(run_error_record) :: error
    call close_run(run)
    run%path = trim(path)   ! a padded variable would carry its blanks into every message
    status = c_open(trim(path) // c_null_char, run%handle, error)
    if (status /= qorvel_ok) then
      run%handle = c_null_ptr
      run%message = text_of(error%message)
    else
      run%message = ''
    end if
  end subroutine open_run

  subroutine close_run(run)
    type(qorvel_run), intent(inout) :: run
    if (c_associated(run%handle)) call c_close(run%handle)
    run%handle = c_null_ptr
  end subroutine close_run

  ! The header; all counts 0 when the run is not open.
  function run_header(run) result(header)
    type(qorvel_run), intent(in) :: run
    type(qorvel_run_header) :: header
    type(run_info_record) :: info
    character(kind=c_char) :: buffer(128)
    integer(c_size_t) :: length
    header%title = ''
    if (.not. c_associated(run%handle)) return
    if (c_describe(run%handle, info) /= qorvel_ok) return
    header%layout = info%layout
    header%node_count = info%node_count
    header%variable_count = info%variable_count
    header%label_length = info%label_length
    header%time_step = info%time_step
    header%save_interval = info%save_interval
    header%steps_per_save = info%steps_per_save
    header%first_step = info%first_step
    header%last_step = info%last_step
    header%generation = info%generation
    header%announced_step_count = info%announced_step_count
    header%step_count = info%step_count
    if (c_title(run%handle, buffer, size(buffer, kind=c_size_t), length) == qorvel_ok) &
      header%title = text_of(buffer)
  end function run_header

  ! What the latest failing call on this run said, or '' after success.
  function run_message(run) result(message)
    type(qorvel_run), intent(in) :: run
    character(len=:), allocatable :: message
    if (allocated(run%message)) then
      message = run%message
    else
      message = 'the run was never opened'
    end if
  end function run_message

  ! Steps a simulation appended since open or the last refresh become
  ! readable; step_count receives the saved steps now whole in the file. A
  ! file replaced by one with other nodes or variables gives qorvel_replaced.
  subroutine refresh_run(run, status, step_count)
    type(qorvel_run), intent(inout) :: run
    integer, intent(out) :: status
    integer(int64), intent(out), optional :: step_count
    integer(c_int64_t) :: count
    type(run_error_record) :: error
    count = 0
    if (.not. opened(run, status)) return
    status = c_refresh(run%handle, count, error)
    call note(run, status, error)
    if (present(step_count)) step_count = count
  end subroutine refresh_run

  ! --- names ------------------------------------------------------------------

  function node_label(run, node) result(label)
    type(qorvel_run), intent(in) :: run
    integer, intent(in) :: node
    character(len=:), allocatable :: label
    character(kind=c_char) :: buffer(256)
    integer(c_size_t) :: length
    label = ''
    if (.not. c_associated(run%handle)) return
    if (c_node_label(run%handle, int(node - 1, c_int32_t), buffer, size(buffer, kind=c_size_t), &
                     length) == qorvel_ok) label = text_of(buffer, length)
  end function node_label

  function variable_name(run, variable) result(name)
    type(qorvel_run), intent(in) :: run
    integer, intent(in) :: variable
    character(len=:), allocatable :: name
    character(kind=c_char) :: buffer(256)
    integer(c_size_t) :: length
    name = ''
    if (.not. c_associated(run%handle)) return
    if (c_variable_name(run%handle, int(variable - 1, c_int32_t), buffer, &
                        size(buffer, kind=c_size_t), length) == qorvel_ok) &
      name = text_of(buffer, length)
  end function variable_name

  ! The position (from 1) of the node with this label, or 0 when no node,
  ! or more than one, has it; run_message then says which.
  integer function node_index(run, label)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: label
    node_index = position_of(run, label, 'node')
  end function node_index

  integer function variable_index(run, name)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: name
    variable_index = position_of(run, name, 'variable')
  end function variable_index

  ! Hours from the start of the run of saved steps first .. first+count-1
  ! (from 0), whether or not they are in the file yet.
  function step_hours(run, first, count) result(hours)
    type(qorvel_run), intent(in) :: run
    integer(int64), intent(in) :: first, count
    real(c_double), allocatable :: hours(:)
    allocate (hours(max(count, 0_int64)))
    if (count <= 0 .or. .not. c_associated(run%handle)) return
    if (c_step_times(run%handle, int(first, c_int64_t), int(count, c_int64_t), hours) /= qorvel_ok) then
      hours = ieee_value(hours, ieee_quiet_nan)
    else
      hours = hours / 3600.0_c_double
    end if
  end function step_hours

  ! --- values -----------------------------------------------------------------

  ! One series over every saved step in the file: values(step) and the
  ! hours of each step.
  subroutine read_series_by_name(run, node, variable, values, times, status)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: node, variable
    real(c_float), allocatable, intent(out) :: values(:)
    real(c_double), allocatable, intent(out) :: times(:)
    integer, intent(out) :: status
    integer :: j(1), v(1)
    allocate (values(0), times(0))
    if (.not. opened(run, status)) return
    if (.not. found(run, [node], 'node', j, status)) return
    if (.not. found(run, [variable], 'variable', v, status)) return
    call read_series_by_position(run, j(1), v(1), values, times, status)
  end subroutine read_series_by_name

  subroutine read_series_by_position(run, node, variable, values, times, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: node, variable
    real(c_float), allocatable, intent(out) :: values(:)
    real(c_double), allocatable, intent(out) :: times(:)
    integer, intent(out) :: status
    type(qorvel_run_header) :: header
    allocate (values(0), times(0))
    if (.not. opened(run, status)) return
    if (.not. in_run(run, [node], [variable], status)) return
    header = run_header(run)
    call read_steps(run, [node], [variable], 0_int64, header%step_count, values, status)
    if (status == qorvel_ok) times = step_hours(run, 0_int64, header%step_count)
  end subroutine read_series_by_position

  ! The saved steps whose times lie in [start_hours, end_hours] (half a time
  ! step of tolerance; a NaN end is the run's start or end), for the nodes
  ! and variables asked for, into values(variable, node, step): the order
  ! of qorvel_run_read, so no copy is made. times receives their hours.
  subroutine read_window_by_name(run, nodes, variables, start_hours, end_hours, values, status, times)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: nodes(:), variables(:)
    real(c_double), intent(in) :: start_hours, end_hours
    real(c_float), allocatable, intent(out) :: values(:, :, :)
    integer, intent(out) :: status
    real(c_double), allocatable, intent(out), optional :: times(:)
    integer :: node_positions(size(nodes)), variable_positions(size(variables))
    allocate (values(size(variables), size(nodes), 0))
    if (present(times)) allocate (times(0))
    if (.not. opened(run, status)) return
    if (.not. found(run, nodes, 'node', node_positions, status)) return
    if (.not. found(run, variables, 'variable', variable_positions, status)) return
    call read_window_by_position(run, node_positions, variable_positions, start_hours, end_hours, &
                                 values, status, times)
  end subroutine read_window_by_name

  subroutine read_window_by_position(run, nodes, variables, start_hours, end_hours, values, status, &
                                     times)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: nodes(:), variables(:)
    real(c_double), intent(in) :: start_hours, end_hours
    real(c_float), allocatable, intent(out) :: values(:, :, :)
    integer, intent(out) :: status
    real(c_double), allocatable, intent(out), optional :: times(:)
    integer(c_int64_t) :: first, count
    real(c_float), allocatable :: flat(:)
    allocate (values(size(variables), size(nodes), 0))
    if (present(times)) allocate (times(0))
    if (.not. opened(run, status)) return
    if (.not. in_run(run, nodes, variables, status)) return
    status = c_time_window(run%handle, start_hours, end_hours, window_exact, first, count)
    if (status /= qorvel_ok) then
      run%message = 'the window from ' // hours_text(start_hours) // ' h to ' // &
                    hours_text(end_hours) // ' h is not valid for ' // run%path
      return
    end if
    call read_steps(run, nodes, variables, int(first, int64), int(count, int64), flat, status)
    if (status /= qorvel_ok) return
    values = reshape(flat, [size(variables), size(nodes), int(count)])
    if (present(times)) times = step_hours(run, int(first, int64), int(count, int64))
  end subroutine read_window_by_position

  ! For each node, the maximum and minimum of one variable over every saved
  ! step in the file and the hours where each first occurs. A series with
  ! no value (every value NaN, or no step yet) gives NaN for all four.
  subroutine read_envelope_by_name(run, variable, maxima, max_hours, minima, min_hours, status)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: variable
    real(c_float), allocatable, intent(out) :: maxima(:), minima(:)
    real(c_double), allocatable, intent(out) :: max_hours(:), min_hours(:)
    integer, intent(out) :: status
    integer :: v(1)
    allocate (maxima(0), minima(0), max_hours(0), min_hours(0))
    if (.not. opened(run, status)) return
    if (.not. found(run, [variable], 'variable', v, status)) return
    call read_envelope_by_position(run, v(1), maxima, max_hours, minima, min_hours, status)
  end subroutine read_envelope_by_name

  subroutine read_envelope_by_position(run, variable, maxima, max_hours, minima, min_hours, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: variable
    real(c_float), allocatable, intent(out) :: maxima(:), minima(:)
    real(c_double), allocatable, intent(out) :: max_hours(:), min_hours(:)
    integer, intent(out) :: status
    integer(c_int32_t), target :: chosen(1)
    integer(c_int64_t), allocatable :: max_steps(:), min_steps(:)
    type(run_selection) :: selection
    type(run_error_record) :: error
    type(qorvel_run_header) :: header
    allocate (maxima(0), minima(0), max_hours(0), min_hours(0))
    if (.not. opened(run, status)) return
    if (.not. in_run(run, [1], [variable], status)) return
    header = run_header(run)
    deallocate (maxima, minima, max_hours, min_hours)
    allocate (maxima(header%node_count), minima(header%node_count))
    allocate (max_steps(header%node_count), min_steps(header%node_count))
    chosen(1) = int(variable - 1, c_int32_t)
    selection%variables = c_loc(chosen)
    selection%variable_count = 1
    selection%step_count = header%step_count
    status = c_envelope(run%handle, selection, maxima, max_steps, minima, min_steps, error)
    call note(run, status, error)
    if (status /= qorvel_ok) then
      deallocate (maxima, minima)
      allocate (maxima(0), minima(0), max_hours(0), min_hours(0))
      return
    end if
    max_hours = hours_of_steps(run, max_steps)
    min_hours = hours_of_steps(run, min_steps)
    where (max_steps < 0) maxima = ieee_value(maxima, ieee_quiet_nan)
    where (min_steps < 0) minima = ieee_value(minima, ieee_quiet_nan)
  end subroutine read_envelope_by_position

  ! The statistics of every node for each of `variables`, over every saved
  ! step in the file, into statistics(stat_fields, variable, node) (fields
  ! stat_*). thresholds(k) is variable k's threshold (NaN: none); events
  ! closer than separation_hours (default 0: none merged) are one. The
  ! series is linear between its saved steps; an interval touching a NaN
  ! counts nothing; a series with no value has NaN in every field. These
  ! are statistics of the saved steps: a peak between two is not seen.
  subroutine read_statistics_by_name(run, variables, thresholds, statistics, status, separation_hours)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: variables(:)
    real(c_double), intent(in) :: thresholds(:)
    real(c_double), allocatable, intent(out) :: statistics(:, :, :)
    integer, intent(out) :: status
    real(c_double), intent(in), optional :: separation_hours
    integer :: positions(size(variables))
    allocate (statistics(stat_fields, 0, 0))
    if (.not. opened(run, status)) return
    if (.not. found(run, variables, 'variable', positions, status)) return
    call read_statistics_by_position(run, positions, thresholds, statistics, status, separation_hours)
  end subroutine read_statistics_by_name

  subroutine read_statistics_by_position(run, variables, thresholds, statistics, status, separation_hours)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: variables(:)
    real(c_double), intent(in) :: thresholds(:)
    real(c_double), allocatable, intent(out) :: statistics(:, :, :)
    integer, intent(out) :: status
    real(c_double), intent(in), optional :: separation_hours
    integer(c_int32_t), target :: chosen(size(variables))
    real(c_double), allocatable :: flat(:)
    type(run_selection) :: selection
    type(run_error_record) :: error
    type(qorvel_run_header) :: header
    integer :: j, v
    allocate (statistics(stat_fields, 0, 0))
    if (.not. opened(run, status)) return
    if (.not. in_run(run, [1], variables, status)) return
    if (.not. one_threshold_each(run, size(thresholds), size(variables), status)) return
    header = run_header(run)
    chosen = int(variables - 1, c_int32_t)
    selection%variables = c_loc(chosen)
    selection%variable_count = size(variables, kind=c_int32_t)
    selection%step_count = header%step_count
    allocate (flat(stat_fields * size(variables) * header%node_count))
    status = c_statistics(run%handle, selection, thresholds_per_variable, thresholds, &
                          separation_seconds(separation_hours), flat, size(flat, kind=c_size_t), error)
    call note(run, status, error)
    if (status /= qorvel_ok) return
    deallocate (statistics)
    statistics = reshape(flat, [stat_fields, size(variables), header%node_count])
    do j = 1, header%node_count
      do v = 1, size(variables)
        associate (row => statistics(:, v, j))
          row(stat_time_of_max) = hour_of_step(run, row(stat_time_of_max))
          row(stat_time_of_min) = hour_of_step(run, row(stat_time_of_min))
          row(stat_covered_hours) = row(stat_covered_hours) / 3600.0_c_double
          row(stat_duration_above_hours) = row(stat_duration_above_hours) / 3600.0_c_double
          row(stat_first_above_hours) = row(stat_first_above_hours) / 3600.0_c_double
        end associate
      end do
    end do
  end subroutine read_statistics_by_position

  ! Every event of one variable above `threshold`, node by node and in time
  ! order, into events(event_fields, event) (fields event_*); by the rules
  ! of read_statistics. No event gives a table of no column.
  subroutine read_events_by_name(run, variable, threshold, events, status, separation_hours)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: variable
    real(c_double), intent(in) :: threshold
    real(c_double), allocatable, intent(out) :: events(:, :)
    integer, intent(out) :: status
    real(c_double), intent(in), optional :: separation_hours
    integer :: v(1)
    allocate (events(event_fields, 0))
    if (.not. opened(run, status)) return
    if (.not. found(run, [variable], 'variable', v, status)) return
    call read_events_by_position(run, v(1), threshold, events, status, separation_hours)
  end subroutine read_events_by_name

  subroutine read_events_by_position(run, variable, threshold, events, status, separation_hours)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: variable
    real(c_double), intent(in) :: threshold
    real(c_double), allocatable, intent(out) :: events(:, :)
    integer, intent(out) :: status
    real(c_double), intent(in), optional :: separation_hours
    integer(c_int32_t), target :: chosen(1)
    real(c_double) :: levels(1), separation
    real(c_double), allocatable :: flat(:)
    integer(c_int64_t) :: count, room
    type(run_selection) :: selection
    type(run_error_record) :: error
    type(qorvel_run_header) :: header
    integer :: e
    allocate (events(event_fields, 0))
    if (.not. opened(run, status)) return
    if (.not. in_run(run, [1], [variable], status)) return
    header = run_header(run)
    chosen(1) = int(variable - 1, c_int32_t)
    selection%variables = c_loc(chosen)
    selection%variable_count = 1
    selection%step_count = header%step_count
    levels(1) = threshold
    separation = separation_seconds(separation_hours)
    ! Asked with no room first: the count (too small unless there is none).
    allocate (flat(1))
    status = c_events(run%handle, selection, thresholds_per_variable, levels, separation, flat, 0_c_int64_t, &
                      count, error)
    if (status == qorvel_buffer_too_small) then
      room = count
      deallocate (flat)
      allocate (flat(8 * room))
      status = c_events(run%handle, selection, thresholds_per_variable, levels, separation, flat, room, &
                        count, error)
    end if
    call note(run, status, error)
    if (status /= qorvel_ok) return
    deallocate (events)
    allocate (events(event_fields, count))
    do e = 1, int(count)
      associate (f => flat(8 * (e - 1) + 1:8 * e))
        events(event_node, e) = f(1) + 1
        events(event_start_hours, e) = f(3) / 3600.0_c_double
        events(event_end_hours, e) = f(4) / 3600.0_c_double
        events(event_duration_hours, e) = f(5) / 3600.0_c_double
        events(event_peak, e) = f(6)
        events(event_time_of_peak, e) = hour_of_step(run, f(7))
        events(event_volume_above, e) = f(8)
      end associate
    end do
  end subroutine read_events_by_position

  ! --- inside ------------------------------------------------------------------

  ! steps x nodes x variables values from saved step `first` on, C order
  ! (variable fastest), in one call.
  subroutine read_steps(run, nodes, variables, first, count, values, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: nodes(:), variables(:)
    integer(int64), intent(in) :: first, count
    real(c_float), allocatable, intent(out) :: values(:)
    integer, intent(out) :: status
    integer(c_int32_t), target :: node_list(size(nodes)), variable_list(size(variables))
    type(run_selection) :: selection
    type(run_error_record) :: error
    integer(int64) :: total
    node_list = int(nodes - 1, c_int32_t)
    variable_list = int(variables - 1, c_int32_t)
    selection%nodes = c_loc(node_list)
    selection%node_count = size(nodes, kind=c_int32_t)
    selection%variables = c_loc(variable_list)
    selection%variable_count = size(variables, kind=c_int32_t)
    selection%first_step = first
    selection%step_count = count
    total = max(count, 0_int64) * size(nodes, kind=int64) * size(variables, kind=int64)
    allocate (values(total))
    status = c_read(run%handle, selection, values, int(total, c_size_t), error)
    call note(run, status, error)
    if (status /= qorvel_ok) then
      deallocate (values)
      allocate (values(0))
    end if
  end subroutine read_steps

  function hours_of_steps(run, steps) result(hours)
    type(qorvel_run), intent(in) :: run
    integer(c_int64_t), intent(in) :: steps(:)
    real(c_double), allocatable :: hours(:)
    real(c_double) :: one(1)
    integer :: k
    allocate (hours(size(steps)))
    do k = 1, size(steps)
      hours(k) = ieee_value(hours(k), ieee_quiet_nan)
      if (steps(k) < 0) cycle
      if (c_step_times(run%handle, steps(k), 1_c_int64_t, one) == qorvel_ok) &
        hours(k) = one(1) / 3600.0_c_double
    end do
  end function hours_of_steps

  ! The hour of a saved step given as a double (NaN for -1: none).
  real(c_double) function hour_of_step(run, step)
    type(qorvel_run), intent(in) :: run
    real(c_double), intent(in) :: step
    real(c_double) :: hours(1)
    integer(c_int64_t) :: steps(1)
    hour_of_step = ieee_value(hour_of_step, ieee_quiet_nan)
    if (ieee_is_nan(step) .or. step < 0) return
    steps(1) = int(step, c_int64_t)
    hours = hours_of_steps(run, steps)
    hour_of_step = hours(1)
  end function hour_of_step

  real(c_double) function separation_seconds(separation_hours)
    real(c_double), intent(in), optional :: separation_hours
    separation_seconds = 0
    if (present(separation_hours)) separation_seconds = 3600.0_c_double * separation_hours
  end function separation_seconds

  logical function one_threshold_each(run, thresholds, variables, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: thresholds, variables
    integer, intent(out) :: status
    character(len=24) :: given, wanted
    one_threshold_each = thresholds == variables
    status = qorvel_ok
    if (one_threshold_each) return
    status = qorvel_bad_argument
    write (given, '(i0)') thresholds
    write (wanted, '(i0)') variables
    run%message = trim(given) // ' thresholds for ' // trim(wanted) // ' variables: give one per variable (NaN: none)'
  end function one_threshold_each

  logical function opened(run, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(out) :: status
    opened = c_associated(run%handle)
    status = qorvel_ok
    if (.not. opened) then
      status = qorvel_bad_argument
      if (.not. allocated(run%message)) run%message = ''
      if (len(run%message) == 0) run%message = 'the run is not open'
    end if
  end function opened

  ! Positions from 1 checked against the run, so that a wrong one gives a
  ! message instead of reaching past an array.
  logical function in_run(run, nodes, variables, status)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: nodes(:), variables(:)
    integer, intent(out) :: status
    type(qorvel_run_header) :: header
    integer :: k
    header = run_header(run)
    status = qorvel_ok
    do k = 1, size(nodes)
      if (nodes(k) < 1 .or. nodes(k) > header%node_count) then
        status = qorvel_bad_selection
        run%message = 'node ' // int_text(nodes(k)) // ' is outside ' // run%path // &
                      ', which has nodes 1 to ' // int_text(header%node_count)
      end if
    end do
    do k = 1, size(variables)
      if (variables(k) < 1 .or. variables(k) > header%variable_count) then
        status = qorvel_bad_selection
        run%message = 'variable ' // int_text(variables(k)) // ' is outside ' // run%path // &
                      ', which has variables 1 to ' // int_text(header%variable_count)
      end if
    end do
    in_run = status == qorvel_ok
  end function in_run

  ! The one node (or variable) whose label matches `wanted` whatever its
  ! letter case and trailing blanks; 0, with a message, for none or several.
  ! The positions (from 1) of labels or names, for every call that takes
  ! them: false, with status qorvel_bad_selection and the message of the
  ! first one not found (or found more than once), when one is missing.
  logical function found(run, wanted, kind, positions, status)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: wanted(:), kind
    integer, intent(out) :: positions(:)
    integer, intent(inout) :: status
    integer :: k
    found = .false.
    do k = 1, size(wanted)
      positions(k) = position_of(run, wanted(k), kind)
      if (positions(k) == 0) then
        status = qorvel_bad_selection
        return
      end if
    end do
    found = .true.
  end function found

  integer function position_of(run, wanted, kind)
    type(qorvel_run), intent(inout) :: run
    character(len=*), intent(in) :: wanted, kind
    type(qorvel_run_header) :: header
    character(len=:), allocatable :: key, candidate
    integer :: k, count, found
    header = run_header(run)
    count = header%node_count
    if (kind == 'variable') count = header%variable_count
    key = upper(trim(wanted))
    found = 0
    position_of = 0
    do k = 1, count
      if (kind == 'variable') then
        candidate = variable_name(run, k)
      else
        candidate = node_label(run, k)
      end if
      ! Fortran's == pads the shorter text with blanks: trailing blanks never count.
      if (upper(candidate) == key) then
        found = found + 1
        if (found == 1) position_of = k
      end if
    end do
    if (found == 0) then
      run%message = 'no ' // kind // ' is called ''' // trim(wanted) // ''' in ' // run%path // &
                    ' (it has ' // int_text(count) // ' ' // kind // 's)'
    else if (found > 1) then
      run%message = int_text(found) // ' ' // kind // 's are called ''' // trim(wanted) // &
                    ''' in ' // run%path // '; give the ' // kind // ' by position'
      position_of = 0
    end if
  end function position_of

  subroutine note(run, status, error)
    type(qorvel_run), intent(inout) :: run
    integer, intent(in) :: status
    type(run_error_record), intent(in) :: error
    if (status == qorvel_ok) then
      run%message = ''
    else
      run%message = text_of(error%message)
    end if
  end subroutine note

  ! A C text as a Fortran string: up to its NUL, or `length` bytes when
  ! given (a label may hold a NUL byte).
  function text_of(buffer, length) result(text)
    character(kind=c_char), intent(in) :: buffer(:)
    integer(c_size_t), intent(in), optional :: length
    character(len=:), allocatable :: text
    integer :: n, k
    n = size(buffer)
    if (present(length)) then
      n = int(min(length, int(size(buffer) - 1, c_size_t)))
    else
      do k = 1, size(buffer)
        if (buffer(k) == c_null_char) then
          n = k - 1
          exit
        end if
      end do
    end if
    allocate (character(len=n) :: text)
    do k = 1, n
      text(k:k) = buffer(k)
    end do
  end function text_of

  pure function upper(text) result(out)
    character(len=*), intent(in) :: text
    character(len=len(text)) :: out
    integer :: k
    out = text
    do k = 1, len(text)
      if (text(k:k) >= 'a' .and. text(k:k) <= 'z') out(k:k) = achar(iachar(text(k:k)) - 32)
    end do
  end function upper

  function int_text(number) result(text)
    integer, intent(in) :: number
    character(len=:), allocatable :: text
    character(len=24) :: buffer
    write (buffer, '(i0)') number
    text = trim(buffer)
  end function int_text

  function hours_text(hours) result(text)
    real(c_double), intent(in) :: hours
    character(len=:), allocatable :: text
    character(len=32) :: buffer
    if (ieee_is_nan(hours)) then
      text = 'NaN'
    else
      write (buffer, '(g0)') hours
      text = trim(adjustl(buffer))
    end if
  end function hours_text
end module qorvel_runs
