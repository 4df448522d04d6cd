! qorvel_results - explicit interfaces to the eleven routines of
! qorvel_results.dll / libqorvel_results.so for Fortran hosts.
!
! The routines use the classic convention of Fortran libraries: every
! argument by reference, CHARACTER arguments of fixed width followed, after
! all other arguments, by their hidden lengths (one 64-bit value each). The
! library never reads those lengths, but they are declared here so that a
! call made through this module is laid out exactly as an implicit-interface
! call from any classic compiler would be.
!
! BIND(C, NAME=...) binds each interface to the export's upper-case name
! (without it gfortran would look for process_zzl_). Text dummies are
! arrays of single characters, the interoperable spelling of a fixed-width
! string; a CHARACTER(LEN=255) scalar or a CHARACTER(LEN=12) array may be
! passed to them (sequence association).
!
! Widths: file names 255, titles 128, variable names 32, labels 12
! characters; DUMMY_CHAR writes one. Arrays are in Fortran order, so
! values(node, variable, slot) is exactly what PROCESS_ZZN fills.
!
! The LOGICAL arguments are 4-byte LOGICALs. The library treats bit 0 of
! the first byte as the value and writes .TRUE. as -1 (all bits set);
! test a returned flag with IF (flag) only: compilers that assume a LOGICAL
! holds 0 or 1 (gfortran) may find .NOT. of -1 true as well. gfortran warns
! that LOGICAL(4) is not C interoperable (-Wc-binding-type); the library
! reads it as described, so the warning may be silenced.
module qorvel_results
  use, intrinsic :: iso_c_binding, only: c_char, c_float, c_int32_t, c_size_t
  implicit none
  private
  public :: process_zzl, process_vars, process_labels, preprocess_zzn, process_zzn
  public :: dummy_string, dummy_integer, dummy_real, dummy_logical, dummy_char, dummy_array
  public :: qorvel_file_name_length, qorvel_title_length, qorvel_name_length, qorvel_label_length
  public :: qorvel_length

  integer, parameter :: qorvel_file_name_length = 255
  integer, parameter :: qorvel_title_length = 128
  integer, parameter :: qorvel_name_length = 32
  integer, parameter :: qorvel_label_length = 12

  interface
    ! The run header. Status 0 on success; see qorvel_results.h.
    subroutine process_zzl(file_name, title, node_count, label_length, time_step, &
                           first_step, last_step, save_interval, combined, &
                           variable_count, extra_words, status, &
                           file_name_length, title_length) bind(c, name='PROCESS_ZZL')
      import :: c_char, c_float, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: file_name(255)
      character(kind=c_char), intent(inout) :: title(128)
      integer(c_int32_t), intent(inout) :: node_count, label_length
      real(c_float), intent(inout) :: time_step
      integer(c_int32_t), intent(inout) :: first_step, last_step
      real(c_float), intent(inout) :: save_interval
      logical(4), intent(in) :: combined
      integer(c_int32_t), intent(inout) :: variable_count
      integer(c_int32_t), intent(inout) :: extra_words(5)
      integer(c_int32_t), intent(inout) :: status
      integer(c_size_t), value, intent(in) :: file_name_length, title_length
    end subroutine process_zzl

    ! PROCESS_ZZL behind recognisable presets.
    subroutine dummy_string(file_name, title, node_count, label_length, time_step, &
                            first_step, last_step, save_interval, combined, &
                            variable_count, extra_words, status, &
                            file_name_length, title_length) bind(c, name='DUMMY_STRING')
      import :: c_char, c_float, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: file_name(255)
      character(kind=c_char), intent(inout) :: title(128)
      integer(c_int32_t), intent(inout) :: node_count, label_length
      real(c_float), intent(inout) :: time_step
      integer(c_int32_t), intent(inout) :: first_step, last_step
      real(c_float), intent(inout) :: save_interval
      logical(4), intent(in) :: combined
      integer(c_int32_t), intent(inout) :: variable_count
      integer(c_int32_t), intent(inout) :: extra_words(5)
      integer(c_int32_t), intent(inout) :: status
      integer(c_size_t), value, intent(in) :: file_name_length, title_length
    end subroutine dummy_string

    ! Variable names, 32 characters each: the six built-in ones when
    ! combined is false, else variable_count names from the combined file.
    subroutine process_vars(file_name, variable_count, names, combined, status, &
                            file_name_length, names_length) bind(c, name='PROCESS_VARS')
      import :: c_char, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: file_name(255)
      integer(c_int32_t), intent(in) :: variable_count
      character(kind=c_char), intent(inout) :: names(*)
      logical(4), intent(in) :: combined
      integer(c_int32_t), intent(inout) :: status
      integer(c_size_t), value, intent(in) :: file_name_length, names_length
    end subroutine process_vars

    ! Node labels 1 to node_count into 12-character slots; label_length is
    ! the width stored in the file (8 or 12, from PROCESS_ZZL).
    subroutine process_labels(file_name, node_count, labels, label_length, status, &
                              file_name_length, labels_length) bind(c, name='PROCESS_LABELS')
      import :: c_char, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: file_name(255)
      integer(c_int32_t), intent(in) :: node_count
      character(kind=c_char), intent(inout) :: labels(*)
      integer(c_int32_t), intent(in) :: label_length
      integer(c_int32_t), intent(inout) :: status
      integer(c_size_t), value, intent(in) :: file_name_length, labels_length
    end subroutine process_labels

    ! A time window (hours, or time-step numbers when window_steps(2) >=
    ! window_steps(1)) as saved-step indices. No status, no file.
    subroutine preprocess_zzn(window_times, window_steps, time_step, first_step, &
                              last_step, save_interval, window_indices) &
                              bind(c, name='PREPROCESS_ZZN')
      import :: c_float, c_int32_t
      real(c_float), intent(in) :: window_times(2)
      integer(c_int32_t), intent(in) :: window_steps(2)
      real(c_float), intent(in) :: time_step
      integer(c_int32_t), intent(in) :: first_step, last_step
      real(c_float), intent(in) :: save_interval
      integer(c_int32_t), intent(inout) :: window_indices(2)
    end subroutine preprocess_zzn

    ! Saved values over a window into values(node, variable, slot), and the
    ! extremes of every series. selected_node 0 reads all nodes.
    subroutine process_zzn(file_name, selected_node, node_count, combined, &
                           variable_count, window_span, step_stride, values, maxima, &
                           minima, max_slot, min_slot, status, window_indices, &
                           file_name_length) bind(c, name='PROCESS_ZZN')
      import :: c_char, c_float, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: file_name(255)
      integer(c_int32_t), intent(in) :: selected_node, node_count
      logical(4), intent(in) :: combined
      integer(c_int32_t), intent(in) :: variable_count, window_span, step_stride
      real(c_float), intent(inout) :: values(*), maxima(*), minima(*)
      integer(c_int32_t), intent(inout) :: max_slot(*), min_slot(*)
      integer(c_int32_t), intent(inout) :: status
      integer(c_int32_t), intent(in) :: window_indices(2)
      integer(c_size_t), value, intent(in) :: file_name_length
    end subroutine process_zzn

    ! Fixed-value probes, for checking a host's declarations: 73, 73.0,
    ! .TRUE. (-1), 'X', and ((11, 21), (12, 22)).
    subroutine dummy_integer(value) bind(c, name='DUMMY_INTEGER')
      import :: c_int32_t
      integer(c_int32_t), intent(inout) :: value
    end subroutine dummy_integer

    subroutine dummy_real(value) bind(c, name='DUMMY_REAL')
      import :: c_float
      real(c_float), intent(inout) :: value
    end subroutine dummy_real

    subroutine dummy_logical(value) bind(c, name='DUMMY_LOGICAL')
      logical(4), intent(inout) :: value
    end subroutine dummy_logical

    subroutine dummy_char(text, text_length) bind(c, name='DUMMY_CHAR')
      import :: c_char, c_size_t
      character(kind=c_char), intent(inout) :: text(1)
      integer(c_size_t), value, intent(in) :: text_length
    end subroutine dummy_char

    subroutine dummy_array(array) bind(c, name='DUMMY_ARRAY')
      import :: c_int32_t
      integer(c_int32_t), intent(inout) :: array(2, 2)
    end subroutine dummy_array
  end interface

contains

  ! The hidden length of a text argument, in the kind the interfaces take:
  ! call process_labels(name, n, labels, d, status, qorvel_length(name), qorvel_length(labels))
  pure integer(c_size_t) function qorvel_length(text)
    character(len=*), intent(in) :: text(..)
    qorvel_length = int(len(text), c_size_t)
  end function qorvel_length
end module qorvel_results
