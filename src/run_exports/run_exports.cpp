// run_exports.cpp - the extern "C" functions of qorvel_run.h.
//
// Each checks the pointers a call cannot work without, holds the handle's
// state for the length of the call (a refresh may swap in a reopened file,
// never under a call in progress) and forwards to src/run/.
#include "qorvel_run.h"
#include "run/run_operations.h"

namespace {

using qorvel::run::run_status;
using qorvel::run::value_of;

// Returned as it stands by the calls that take no qorvel_run_error, so a missing pointer there
// leaves no message, only the status.
constexpr std::int32_t bad_argument = QORVEL_RUN_BAD_ARGUMENT;

// Two levels so that the version macros expand before # turns them into text: with major 1, minor
// 4 and patch 0 the result is "1" "." "4" "." "0", which concatenates to "1.4.0".
#define QORVEL_RUN_TEXT_OF(x) #x
#define QORVEL_RUN_VERSION_OF(major, minor, patch) \
    QORVEL_RUN_TEXT_OF(major) "." QORVEL_RUN_TEXT_OF(minor) "." QORVEL_RUN_TEXT_OF(patch)
// A string literal has static storage, so qorvel_run_version can hand out this pointer for the
// whole life of the program.
constexpr const char* version_text =
    QORVEL_RUN_VERSION_OF(QORVEL_RUN_VERSION_MAJOR, QORVEL_RUN_VERSION_MINOR, QORVEL_RUN_VERSION_PATCH);

// The handle's description and files stay as they are while this lives.
std::shared_lock<std::shared_mutex> hold(const qorvel_run& run) noexcept {
    // Shared, so any number of calls on one handle can hold it together; only an exclusive holder
    // of state_lock is kept out. The lock moves out to the caller, whose scope sets how long it
    // lasts.
    return std::shared_lock<std::shared_mutex>(run.state_lock);
}

// Records the failure in `error` with the text "<what> is NULL", e.g. "the run handle is NULL",
// and returns the bad-argument status as the int32 the C functions give back.
std::int32_t refuse(qorvel_run_error* error, const char* what) noexcept {
    return value_of(qorvel::run::fail(error, run_status::bad_argument, {}, "%s is NULL", what));
}

}  // namespace

extern "C" {

// No check or lock here: there is no handle yet, and path, run and error go to open_run as they
// are.
QORVEL_RUN_API int32_t qorvel_run_open(const char* path, qorvel_run** run, qorvel_run_error* error) noexcept {
    return value_of(qorvel::run::open_run(path, run, error));
}

// The pointer goes to close_run unchecked and with no state lock held.
QORVEL_RUN_API void qorvel_run_close(qorvel_run* run) noexcept { qorvel::run::close_run(run); }

QORVEL_RUN_API int32_t qorvel_run_describe(const qorvel_run* run, qorvel_run_info* info) noexcept {
    // Both pointers are required; there is no error record to fill, so only the status reports the
    // null.
    if (run == nullptr || info == nullptr) return bad_argument;
    const auto state = hold(*run);
    qorvel::run::describe_run(*run, *info);
    return QORVEL_RUN_OK;
}

QORVEL_RUN_API int32_t qorvel_run_title(const qorvel_run* run, char* buffer, size_t buffer_size,
                                        size_t* length) noexcept {
    // Only the handle is checked here; buffer, buffer_size and length pass to title_of as given,
    // and the same holds for the label and name readers below.
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::title_of(*run, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_node_label(const qorvel_run* run, int32_t node, char* buffer, size_t buffer_size,
                                             size_t* length) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::node_label_of(*run, node, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_variable_name(const qorvel_run* run, int32_t variable, char* buffer,
                                                size_t buffer_size, size_t* length) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::variable_name_of(*run, variable, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_node_labels(const qorvel_run* run, char* buffer, size_t buffer_size,
                                              size_t* length) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::all_node_labels(*run, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_variable_names(const qorvel_run* run, char* buffer, size_t buffer_size,
                                                 size_t* length) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::all_variable_names(*run, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_path(const qorvel_run* run, int32_t file, char* buffer, size_t buffer_size,
                                       size_t* length) noexcept {
    // Takes no state lock, unlike the readers around it; only the handle is checked.
    if (run == nullptr) return bad_argument;
    return value_of(qorvel::run::path_of(*run, file, buffer, buffer_size, length));
}

QORVEL_RUN_API int32_t qorvel_run_step_times(const qorvel_run* run, int64_t first_step, int64_t step_count,
                                             double* seconds) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    // first_step, step_count and seconds pass to step_times unchecked.
    return value_of(qorvel::run::step_times(*run, first_step, step_count, seconds));
}

QORVEL_RUN_API int32_t qorvel_run_window(const qorvel_run* run, float start_hours, float end_hours,
                                         int64_t* first_step, int64_t* step_count) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    // Hours come in as floats here; the time window below takes doubles and a `rule`, both handed
    // on unchanged.
    return value_of(qorvel::run::window_of(*run, start_hours, end_hours, first_step, step_count));
}

QORVEL_RUN_API int32_t qorvel_run_time_window(const qorvel_run* run, double start_hours, double end_hours,
                                              int32_t rule, int64_t* first_step, int64_t* step_count) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::time_window_of(*run, start_hours, end_hours, rule, first_step, step_count));
}

QORVEL_RUN_API int32_t qorvel_run_nearest_step(const qorvel_run* run, double hours, int64_t* step) noexcept {
    if (run == nullptr) return bad_argument;
    const auto state = hold(*run);
    return value_of(qorvel::run::nearest_step_of(*run, hours, step));
}

QORVEL_RUN_API int32_t qorvel_run_read(qorvel_run* run, const qorvel_run_selection* selection, float* values,
                                       size_t value_capacity, qorvel_run_error* error) noexcept {
    // A null handle goes through refuse, so the caller's error record says which pointer was
    // missing; selection, values and error pass to read_selection as given.
    if (run == nullptr) return refuse(error, "the run handle");
    const auto state = hold(*run);
    return value_of(qorvel::run::read_selection(*run, selection, values, value_capacity, error));
}

QORVEL_RUN_API int32_t qorvel_run_read_planes(qorvel_run* run, const qorvel_run_selection* selection, float* values,
                                              size_t value_capacity, qorvel_run_error* error) noexcept {
    if (run == nullptr) return refuse(error, "the run handle");
    const auto state = hold(*run);
    return value_of(qorvel::run::read_planes(*run, selection, values, value_capacity, error));
}

QORVEL_RUN_API int32_t qorvel_run_envelope(qorvel_run* run, const qorvel_run_selection* selection, float* maxima,
                                           int64_t* max_steps, float* minima, int64_t* min_steps,
                                           qorvel_run_error* error) noexcept {
    if (run == nullptr) return refuse(error, "the run handle");
    const auto state = hold(*run);
    return value_of(qorvel::run::envelope_of(*run, selection, maxima, max_steps, minima, min_steps, error));
}

QORVEL_RUN_API int32_t qorvel_run_statistics(qorvel_run* run, const qorvel_run_selection* selection,
                                             int32_t threshold_kind, const double* thresholds,
                                             double separation_seconds, double* statistics,
                                             size_t statistics_capacity, qorvel_run_error* error) noexcept {
    // thresholds, separation_seconds and the output array with its capacity reach statistics_of as
    // given; only the handle is checked here.
    if (run == nullptr) return refuse(error, "the run handle");
    const auto state = hold(*run);
    return value_of(qorvel::run::statistics_of(*run, selection, threshold_kind, thresholds, separation_seconds,
                                               statistics, statistics_capacity, error));
}

QORVEL_RUN_API int32_t qorvel_run_events(qorvel_run* run, const qorvel_run_selection* selection,
                                         int32_t threshold_kind, const double* thresholds,
                                         double separation_seconds, double* events, int64_t event_capacity,
                                         int64_t* event_count, qorvel_run_error* error) noexcept {
    if (run == nullptr) return refuse(error, "the run handle");
    const auto state = hold(*run);
    return value_of(qorvel::run::events_of(*run, selection, threshold_kind, thresholds, separation_seconds, events,
                                           event_capacity, event_count, error));
}

QORVEL_RUN_API int32_t qorvel_run_refresh(qorvel_run* run, int64_t* step_count, qorvel_run_error* error) noexcept {
    // No shared hold is taken here, unlike the readers; the handle goes to refresh_run as it is.
    if (run == nullptr) return refuse(error, "the run handle");
    return value_of(qorvel::run::refresh_run(*run, step_count, error));
}

QORVEL_RUN_API int32_t qorvel_run_last_error(const qorvel_run* run, qorvel_run_error* error) noexcept {
    // Both pointers are required, and no state lock is held while the last error is copied out.
    if (run == nullptr || error == nullptr) return bad_argument;
    qorvel::run::last_error_of(*run, *error);
    return QORVEL_RUN_OK;
}

QORVEL_RUN_API uint64_t qorvel_run_bytes_read(const qorvel_run* run) noexcept {
    // A null handle reads as zero bytes, since the return is a count and not a status. The relaxed
    // load orders nothing else, so it may lag reads still running on other threads.
    return run == nullptr ? 0 : run->bytes_read.load(std::memory_order_relaxed);
}

QORVEL_RUN_API const char* qorvel_run_status_text(int32_t status) noexcept {
    // Any int32 is passed on, including values that are not statuses.
    return qorvel::run::status_text(status);
}

// The text built from the header's version macros at compile time.
QORVEL_RUN_API const char* qorvel_run_version(void) noexcept { return version_text; }

}  // extern "C"
