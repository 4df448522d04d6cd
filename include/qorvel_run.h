/*
 * qorvel_run.h - run handles: the C interface for new hosts.
 *
 * A run handle holds one simulation run open: its header, variable names and
 * node labels are read once by qorvel_run_open, and values are read on
 * demand for any selection of nodes, variables and saved steps into a
 * caller's compact array. This library (qorvel_run.dll / libqorvel_run.so)
 * is independent of the eleven routines of qorvel_results.h: it keeps no
 * process-wide state, never writes a file, and reports failures through
 * its return value and an optional qorvel_run_error record.
 *
 * Conventions, for every function below:
 *  - functions returning int32_t return a status: QORVEL_RUN_OK (0) on
 *    success, otherwise one of the QORVEL_RUN_* values below;
 *  - an `error` argument may be NULL; when given, it is filled on failure
 *    (status, saved step, record and a message) and its status is set to
 *    QORVEL_RUN_OK on success;
 *  - the caller owns every buffer; text getters take the buffer's size in
 *    bytes, always NUL-terminate when the size is at least 1 (cutting a text
 *    that does not fit), and report the full length (without the NUL)
 *    through `length` (which may be NULL) so a caller can size a buffer with
 *    a first call given no buffer (NULL, 0), which succeeds;
 *  - indices count from 0: nodes 0..node_count-1, variables
 *    0..variable_count-1, saved steps 0..step_count-1 (saved step i is
 *    time-step number first_step + i x steps_per_save);
 *  - arrays are C order (last index fastest); values are IEEE-754 single
 *    floats, copied as stored in the file;
 *  - paths are UTF-8 of any length; on Windows they are opened through the
 *    wide-character API (long paths included);
 *  - handles are independent; read, envelope, statistics, events, describe
 *    and the getters may be called from several threads on one handle at
 *    once, refresh too (a refresh that takes a replaced file waits for
 *    the calls in progress);
 *    close must not overlap any other call on the same handle;
 *  - no function throws, aborts, prints or writes any file.
 */
#ifndef QORVEL_RUN_H
#define QORVEL_RUN_H

#include <stddef.h>
#include <stdint.h>

#define QORVEL_RUN_VERSION_MAJOR 0
#define QORVEL_RUN_VERSION_MINOR 1
#define QORVEL_RUN_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(QORVEL_RUN_BUILDING)
#    define QORVEL_RUN_API
#  else
#    define QORVEL_RUN_API __declspec(dllimport)
#  endif
#else
#  if defined(QORVEL_RUN_BUILDING)
#    define QORVEL_RUN_API __attribute__((visibility("default")))
#  else
#    define QORVEL_RUN_API
#  endif
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#  define QORVEL_RUN_NOEXCEPT noexcept
#else
#  define QORVEL_RUN_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Status values, pinned forever.
 */
#define QORVEL_RUN_OK 0                 /**< success */
#define QORVEL_RUN_BAD_ARGUMENT 1       /**< a required pointer is NULL, a count is negative or a stride is 0 */
#define QORVEL_RUN_NOT_FOUND 2          /**< the file, or the partner of a classic pair, does not exist */
#define QORVEL_RUN_ACCESS_DENIED 3      /**< the file exists but may not be read */
#define QORVEL_RUN_NOT_A_FILE 4         /**< the path names a directory, device or pipe */
#define QORVEL_RUN_OPEN_FAILED 5        /**< any other refusal by the operating system to open */
#define QORVEL_RUN_BAD_HEADER 6         /**< a header value is negative, absurd or inconsistent with the file size */
#define QORVEL_RUN_TRUNCATED 7          /**< the file ends inside the header, the variable names or the labels */
#define QORVEL_RUN_STEP_NOT_IN_FILE 8   /**< a selected saved step is not whole in the file (cut short or still being written) */
#define QORVEL_RUN_READ_FAILED 9        /**< the operating system refused a read */
#define QORVEL_RUN_OUT_OF_MEMORY 10     /**< working memory could not be allocated */
#define QORVEL_RUN_BAD_SELECTION 11     /**< a node, variable or step index outside the run */
#define QORVEL_RUN_BUFFER_TOO_SMALL 12  /**< the caller's array cannot hold the selection */
#define QORVEL_RUN_REPLACED 13          /**< refresh found another run under the file's name */

/* How a run is laid out on disk. */
#define QORVEL_RUN_LAYOUT_CLASSIC 1     /**< a ZZL header file and a ZZN results file */
#define QORVEL_RUN_LAYOUT_COMBINED 2    /**< one file: header words, variable names, results */

/* Rules of qorvel_run_time_window. */
#define QORVEL_RUN_WINDOW_EXACT 0       /**< the saved steps whose exact times lie in the window */
#define QORVEL_RUN_WINDOW_LEGACY 1      /**< the eleven routines' window, as qorvel_run_window */

/* Which file of a run qorvel_run_path names. */
#define QORVEL_RUN_HEADER_FILE 1        /**< the ZZL file, or the combined file */
#define QORVEL_RUN_RESULTS_FILE 2       /**< the ZZN file, or the combined file */

#define QORVEL_RUN_MESSAGE_SIZE 1024

/* What went wrong, in numbers and in words. */
typedef struct qorvel_run_error {
    int32_t status;      /**< QORVEL_RUN_OK or the failing status */
    int32_t file;        /**< QORVEL_RUN_HEADER_FILE, QORVEL_RUN_RESULTS_FILE, or 0 when no file is concerned */
    int64_t saved_step;  /**< the saved step (from 0) being read, or -1 */
    int64_t record;      /**< the 4-byte word (from 1) at which the failing read starts, or -1 */
    char message[QORVEL_RUN_MESSAGE_SIZE]; /**< UTF-8, NUL-terminated: the file, what failed and where */
} qorvel_run_error;

/* The header of a run and the state of its files. */
typedef struct qorvel_run_info {
    int32_t layout;               /**< QORVEL_RUN_LAYOUT_* */
    int32_t node_count;           /**< >= 1 */
    int32_t variable_count;       /**< >= 1; 6 in the classic layout */
    int32_t label_length;         /**< classic: 8 or 12 characters; combined: 0 (no labels stored) */
    float time_step;              /**< seconds per time step, > 0 */
    float save_interval;          /**< seconds between saved steps: steps_per_save x time_step in single precision */
    int32_t steps_per_save;       /**< time steps from one saved step to the next, >= 1 */
    int32_t first_step;           /**< time-step number of saved step 0 */
    int32_t last_step;            /**< time-step number of the last step the header announces */
    int32_t generation;           /**< 0 at open, +1 each time refresh reopens a replaced file */
    int64_t announced_step_count; /**< saved steps the header announces: (last_step - first_step) / steps_per_save + 1, or 0 */
    int64_t step_count;           /**< saved steps whole in the results file at open or the latest refresh */
    uint64_t header_file_bytes;   /**< size of the header file at open or the latest refresh */
    uint64_t results_file_bytes;  /**< size of the results file at open or the latest refresh */
} qorvel_run_info;

/*
 * A selection of values: nodes x variables x saved steps. Node and variable
 * lists are indices from 0, in any order, repeats allowed; a NULL list means
 * all of them in file order. The steps are first_step, first_step +
 * step_stride, ... (step_count of them); a negative stride walks backwards.
 */
typedef struct qorvel_run_selection {
    const int32_t *nodes;      /**< node indices, or NULL for all nodes */
    int32_t node_count;        /**< entries in nodes; ignored when nodes is NULL */
    int32_t variable_count;    /**< entries in variables; ignored when variables is NULL */
    const int32_t *variables;  /**< variable indices, or NULL for all variables */
    int64_t first_step;        /**< saved-step index of the first step read */
    int64_t step_count;        /**< number of steps; 0 selects none */
    int64_t step_stride;       /**< not 0 */
} qorvel_run_selection;

typedef struct qorvel_run qorvel_run;

/*
 * qorvel_run_open - open a run and read its header, names and labels.
 *
 * path  UTF-8. Layout detection:
 *  - a path whose extension is .zzl or .zzn (any letter case) and whose
 *    partner exists (the same path with the other extension, the extension
 *    in any letter case) opens as a classic pair: the .zzl file gives the
 *    header (128-byte records) and labels, the .zzn file the results;
 *  - any other path opens as a combined file. When its header does not
 *    pass the combined checks and the path has a classic extension, the
 *    message is "<path>: missing partner <name>" (status
 *    QORVEL_RUN_NOT_FOUND) with nothing after it about the header.
 * A file that is no results file at all (text such as a CSV, an image, an
 * archive, ...) gives QORVEL_RUN_BAD_HEADER and the one message
 * "<path>: not a results file (it is text)" (or what else it is), whatever
 * its extension; an empty file gives QORVEL_RUN_TRUNCATED and
 * "<path>: not a results file (it is empty)".
 * run   receives the handle, or NULL on failure.
 *
 * The header must hold at least one node and one variable, a time step that
 * is a positive finite number, at least one step per save, and counts that
 * fit the file (a step block must not exceed 2^40 bytes, 2^30 in the
 * WebAssembly build, whose memory is addressed in 32 bits); otherwise
 * QORVEL_RUN_BAD_HEADER with a message naming the value. A file that ends
 * inside the header, or before the variable names or labels its counts call
 * for, gives QORVEL_RUN_TRUNCATED with a message naming the count. A
 * results file that ends inside a saved step is not an error: step_count
 * counts the whole steps. Nothing is sized from a count before the count
 * is checked against the file: a small file that claims 2^31 nodes opens
 * without taking memory for them (a combined file's node labels are made
 * when asked for).
 */
QORVEL_RUN_API int32_t qorvel_run_open(const char *path, qorvel_run **run,
                                       qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/* qorvel_run_close - close the files and free the handle; NULL is allowed. */
QORVEL_RUN_API void qorvel_run_close(qorvel_run *run) QORVEL_RUN_NOEXCEPT;

/* qorvel_run_describe - the header and the file state, into *info. */
QORVEL_RUN_API int32_t qorvel_run_describe(const qorvel_run *run,
                                           qorvel_run_info *info) QORVEL_RUN_NOEXCEPT;

/*
 * Text of the run, trailing blanks and NULs trimmed: the title (at most 120
 * characters in the classic layout, 36 in the combined one), a node's label
 * (combined layout: the node's number from 1 in decimal, since the file
 * stores no labels), a variable's name. Bytes are passed on as stored,
 * a NUL byte inside a text included: it is copied to the buffer and
 * counted in *length, so a caller that needs exact labels and names (one
 * with a NUL in it among them) takes *length bytes, not the C string.
 * An index outside the run gives QORVEL_RUN_BAD_SELECTION.
 */
QORVEL_RUN_API int32_t qorvel_run_title(const qorvel_run *run, char *buffer, size_t buffer_size,
                                        size_t *length) QORVEL_RUN_NOEXCEPT;
QORVEL_RUN_API int32_t qorvel_run_node_label(const qorvel_run *run, int32_t node, char *buffer,
                                             size_t buffer_size, size_t *length) QORVEL_RUN_NOEXCEPT;
QORVEL_RUN_API int32_t qorvel_run_variable_name(const qorvel_run *run, int32_t variable,
                                                char *buffer, size_t buffer_size,
                                                size_t *length) QORVEL_RUN_NOEXCEPT;

/*
 * All labels (or all names) at once: each followed by a NUL, in file order.
 * *length receives the bytes needed, NULs included; a buffer smaller than
 * that gives QORVEL_RUN_BUFFER_TOO_SMALL and is not written. A NUL inside
 * a text cannot be told from the NUL after it here (the block would seem
 * to hold one text more): callers that need exact labels and names use
 * the per-index getters above.
 */
QORVEL_RUN_API int32_t qorvel_run_node_labels(const qorvel_run *run, char *buffer,
                                              size_t buffer_size, size_t *length) QORVEL_RUN_NOEXCEPT;
QORVEL_RUN_API int32_t qorvel_run_variable_names(const qorvel_run *run, char *buffer,
                                                 size_t buffer_size, size_t *length) QORVEL_RUN_NOEXCEPT;

/* The path of one of the run's files (QORVEL_RUN_HEADER_FILE or _RESULTS_FILE), UTF-8. */
QORVEL_RUN_API int32_t qorvel_run_path(const qorvel_run *run, int32_t file, char *buffer,
                                       size_t buffer_size, size_t *length) QORVEL_RUN_NOEXCEPT;

/*
 * Times. The header stores the time step as a single float, which cannot
 * hold most decimals (0.1 s is 0.100000001490116 s in it). The time step
 * is therefore taken as the shortest decimal that reads back as the stored
 * float: 0.1 s for 0.1f, 0.05 s for 0.05f, 60 s for 60.0f. Saved step i is
 * time-step number n = first_step + i x steps_per_save (header values),
 * and time-step number n lies at (n - 1) x that decimal seconds, computed
 * exactly in integers and rounded once to a double. With 0.1 s saved every
 * 3000 steps, saved step i lies at exactly 300 x i seconds, however large i.
 */

/*
 * qorvel_run_step_times - seconds from the start of the run of saved steps
 * first_step .. first_step + step_count - 1, into seconds[step_count], by
 * the rule above. Any index may be asked for, whether or not the step is
 * in the file.
 */
QORVEL_RUN_API int32_t qorvel_run_step_times(const qorvel_run *run, int64_t first_step,
                                             int64_t step_count,
                                             double *seconds) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_time_window - the saved steps of a window of simulated time,
 * [start_hours, end_hours] in hours from the start of the run. *first_step
 * receives the first saved-step index and *step_count the number of steps.
 *
 * rule QORVEL_RUN_WINDOW_EXACT: exactly the saved steps whose times (by the
 * rule above) lie in [start, end], with a tolerance of half a time step for
 * the rounding of the ends. Step numbers are integers (64-bit, no single-
 * precision arithmetic), so a window is right for any step number the
 * header holds, past 2^24 and up to 2^31 - 1 and beyond. The window is
 * limited to the whole steps in the file (step_count as of open or the
 * latest refresh, not the announced count). A NaN end stands for the start
 * or the end of the run. A window that holds no saved step (backwards, or
 * between two saved steps, or past the file) gives *step_count 0 and
 * *first_step 0, with status QORVEL_RUN_OK.
 * rule QORVEL_RUN_WINDOW_LEGACY: the eleven routines' rule, exactly as
 * qorvel_run_window below (the ends are first rounded to single floats).
 * Any other rule gives QORVEL_RUN_BAD_ARGUMENT.
 */
QORVEL_RUN_API int32_t qorvel_run_time_window(const qorvel_run *run, double start_hours, double end_hours,
                                              int32_t rule, int64_t *first_step,
                                              int64_t *step_count) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_nearest_step - the saved step whose time (by the rule above)
 * is nearest to `hours`, into *step; halfway between two saved steps gives
 * the earlier. Only whole steps in the file count. A time before the first
 * saved step or after the last whole one by more than half a save
 * interval, or a run with no whole step yet, gives QORVEL_RUN_BAD_SELECTION;
 * a NaN time QORVEL_RUN_BAD_ARGUMENT.
 */
QORVEL_RUN_API int32_t qorvel_run_nearest_step(const qorvel_run *run, double hours,
                                               int64_t *step) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_window - the saved steps of a window of simulated time, by
 * the rule of the eleven routines' time window (kept for callers that need
 * their results; new callers use qorvel_run_time_window): each end in hours becomes
 * the time-step number nearest(3600 x hours / time_step + 1) in single
 * precision, the ends are clamped to the header's first and last step, and
 * both are snapped down to saved steps. The result is then limited to the
 * whole steps in the file: *first_step receives the first saved-step index
 * and *step_count the number of steps (0 when the window holds none).
 * A NaN end stands for the start (first) or the end (last) of the run.
 */
QORVEL_RUN_API int32_t qorvel_run_window(const qorvel_run *run, float start_hours, float end_hours,
                                         int64_t *first_step,
                                         int64_t *step_count) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_read - values of a selection into values[step][node][variable]
 * (C order, compact: steps x nodes x variables floats).
 *
 * value_capacity is the number of floats `values` holds; less than the
 * selection needs gives QORVEL_RUN_BUFFER_TOO_SMALL and reads nothing.
 * Every selected step must lie in 0..step_count-1 (step_count as of open or
 * the latest refresh): a negative index gives QORVEL_RUN_BAD_SELECTION, one
 * at or past step_count QORVEL_RUN_STEP_NOT_IN_FILE, both before anything
 * is read. A file that has shrunk since gives QORVEL_RUN_STEP_NOT_IN_FILE
 * when the read reaches the missing step; the elements of steps read before
 * it are filled, the rest of `values` is unspecified. A file cut while a
 * read copies it is treated the same way: bytes that lay past the new end
 * when the read was over are never taken for values.
 * Bytes read are those of the selection, or of the stretch of the file that
 * holds it where the selected steps lie close together: one node and one
 * variable over n steps reads n words when the steps are further apart
 * than 16 KiB on Linux and 128 KiB in the Windows DLL (a step block times
 * the stride); closer, it reads the file from the first selected word to
 * the last, in pieces of 1 MiB (2 MiB in the DLL) from which it gathers
 * the words, as that costs less than a system call per step. (The Windows
 * sizes are measured under Wine.) Further apart, on Linux, a step whose
 * words are not yet in memory has the next 256 steps' words asked for
 * ahead, so that the device fetches them together. Working memory is
 * bounded by a few MiB whatever the selection.
 */
QORVEL_RUN_API int32_t qorvel_run_read(qorvel_run *run, const qorvel_run_selection *selection,
                                       float *values, size_t value_capacity,
                                       qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_read_planes - values of a selection into one plane per
 * variable: values[variable][step][node] (C order, compact: variables x
 * steps x nodes floats), so that each selected variable's values over the
 * selected steps and nodes lie together. The same selection, capacity and
 * checks as qorvel_run_read, and the same values. The steps are read
 * about a MiB at a time in the file's order and split into the planes as
 * they come; where the selection takes all nodes, whole step blocks are
 * read (several to a read) and the selected variables picked from them. On
 * failure the statuses and the error are those of qorvel_run_read (the
 * record and byte a failure names may differ where qorvel_run_read gathers
 * words that this reads as whole blocks), and the content of `values` is
 * unspecified. Working memory is about a MiB, or one step of the selected
 * nodes when that is larger (every variable of it when all nodes are
 * selected); the handle keeps the scratch of one call (at most 2 MiB) for
 * the next one until it is closed, since a scratch taken from the
 * allocator and given back at every call costs the caller's own large
 * arrays their reuse.
 */
QORVEL_RUN_API int32_t qorvel_run_read_planes(qorvel_run *run, const qorvel_run_selection *selection,
                                              float *values, size_t value_capacity,
                                              qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_envelope - for every selected node and variable, the maximum
 * and minimum of its series over the selected steps and the saved-step
 * index (not the position in the selection) where each first occurs.
 * Output arrays are [node][variable] of the selection, C order; any of the
 * four may be NULL when not wanted.
 *
 * The comparisons are those of the eleven routines' extremes: IEEE
 * ordered comparisons, so NaN values are skipped and -0.0 equals +0.0; on
 * ties the earliest step in selection order wins. A series with no value
 * (NaNs only, or an empty selection of steps) has no extreme: its maximum
 * and minimum are NaN and both their steps -1 (never +-inf, never a step
 * that holds no such value). Failures as qorvel_run_read; on failure the
 * output arrays are not written.
 */
QORVEL_RUN_API int32_t qorvel_run_envelope(qorvel_run *run, const qorvel_run_selection *selection,
                                           float *maxima, int64_t *max_steps, float *minima,
                                           int64_t *min_steps,
                                           qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/*
 * Statistics of series, and the events above a threshold.
 *
 * These are statistics of the saved steps, by these conventions:
 *  - a series is taken as linear between its selected saved steps, at
 *    their exact times (see "Times"); an interval between two steps that
 *    touches a NaN counts nothing: no duration, no volume, no crossing;
 *  - duration above a threshold h: the total time that the linear series
 *    is strictly above h, crossings found by linear interpolation between
 *    the saved steps on either side (a value equal to h is not above);
 *  - first above: the first time the series is above h: the time of the
 *    first selected step when it already is, else the first interpolated
 *    crossing, or a saved step above h after a NaN gap; NaN when never;
 *  - volume: the time integral by the trapezoid rule, in the series' unit
 *    x seconds (flow in m3/s gives m3), with its positive and negative
 *    parts split at the interpolated zero crossings;
 *  - mean: volume divided by the time covered by the intervals counted
 *    (NaN when none is: a single step, or single steps between NaNs);
 *  - events above h: the maximal spans where the series is above h, from
 *    and to the interpolated crossings, the first or last selected step,
 *    or the last valued step before a NaN gap and the first after it; two
 *    spans are one event when the gap between the end of one and the start
 *    of the next is shorter than the separation (0: never merged). A saved
 *    step above h with a NaN or no step on either side is an event of zero
 *    duration. An event's peak is over the saved steps inside it;
 *  - a series with no value (NaNs only, or no step selected) has no
 *    statistic: every field NaN and both steps -1, never a zero that looks
 *    like a result; a duration of zero is right for a series that has
 *    values and is never above;
 *  - a peak between two saved steps is not seen: the series is known at
 *    its saved steps only.
 */

/* Fields of one series' statistics, in this order; every field a double. */
enum {
    QORVEL_RUN_STAT_MAX = 0,             /* largest value (as qorvel_run_envelope gives it), NaN when none */
    QORVEL_RUN_STAT_MAX_STEP = 1,        /* saved-step index of its first occurrence, -1 when none */
    QORVEL_RUN_STAT_MIN = 2,
    QORVEL_RUN_STAT_MIN_STEP = 3,
    QORVEL_RUN_STAT_MEAN = 4,            /* volume / covered, NaN when covered is 0 */
    QORVEL_RUN_STAT_VOLUME = 5,          /* trapezoid integral, value unit x seconds */
    QORVEL_RUN_STAT_VOLUME_POSITIVE = 6, /* part above 0, split at interpolated zero crossings (>= 0) */
    QORVEL_RUN_STAT_VOLUME_NEGATIVE = 7, /* part below 0 (<= 0) */
    QORVEL_RUN_STAT_COVERED = 8,         /* seconds of the intervals counted (both ends valued) */
    QORVEL_RUN_STAT_DURATION_ABOVE = 9,  /* seconds strictly above the threshold; NaN without threshold */
    QORVEL_RUN_STAT_FIRST_ABOVE = 10,    /* seconds from the start of the run; NaN when never / none */
    QORVEL_RUN_STAT_EVENTS = 11,         /* number of events above (after merging); NaN without threshold */
    QORVEL_RUN_STAT_COUNT = 12
};

/* How thresholds are given. */
enum {
    QORVEL_RUN_THRESHOLDS_NONE = 0,         /* thresholds may be NULL */
    QORVEL_RUN_THRESHOLDS_PER_VARIABLE = 1, /* thresholds[selected variable] */
    QORVEL_RUN_THRESHOLDS_PER_SERIES = 2    /* thresholds[selected node][selected variable] */
};

/*
 * qorvel_run_statistics - statistics[node][variable][QORVEL_RUN_STAT_COUNT]
 * of the selection (C order), by the conventions above.
 *
 * One pass reads each byte of the selection once, a batch of steps at a
 * time, as qorvel_run_envelope; the failures are those of the envelope, and
 * on failure (a file cut during the call included) `statistics` is not
 * written. Working memory: a few hundred bytes per selected series plus a
 * batch of about 16 MiB, whatever the number of steps. Maxima, minima and
 * their steps are qorvel_run_envelope's bit for bit (NaNs skipped, -0.0
 * equal to +0.0, the earliest step wins a tie). The sums (volumes, covered
 * time, duration above) are accumulated in double precision, but not in
 * one fixed order: where the processor allows, a batch of several series
 * is summed at once (with equal spacing, a stretch's trapezoid as its sum
 * of values less half its ends, its duration as a sum of fractions of
 * intervals times their length), so a sum may differ in its last bits
 * from a plain interval-by-interval reading and between processors; counts,
 * steps, extremes and times of first above are exact.
 *
 * threshold_kind is a QORVEL_RUN_THRESHOLDS_* value; `thresholds` holds
 * variable_count (PER_VARIABLE) or node_count x variable_count
 * (PER_SERIES, C order) values of the selection, and may be NULL for NONE.
 * A NaN threshold means "no threshold for that series" (its threshold
 * fields NaN); an infinite one gives QORVEL_RUN_BAD_ARGUMENT.
 * separation_seconds >= 0 (0: no merging); a NaN, negative or infinite one
 * gives QORVEL_RUN_BAD_ARGUMENT. Two spans above whose gap is shorter than
 * it are one event. A negative step stride gives QORVEL_RUN_BAD_SELECTION:
 * the series is the selected steps, first to last, at their exact times.
 * statistics_capacity (in doubles) below node_count x variable_count x
 * QORVEL_RUN_STAT_COUNT gives QORVEL_RUN_BUFFER_TOO_SMALL and reads nothing.
 */
QORVEL_RUN_API int32_t qorvel_run_statistics(qorvel_run *run, const qorvel_run_selection *selection,
                                             int32_t threshold_kind, const double *thresholds,
                                             double separation_seconds, double *statistics,
                                             size_t statistics_capacity /* in doubles */,
                                             qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/* Fields of one event, in this order; every field a double. */
enum {
    QORVEL_RUN_EVENT_NODE = 0,         /* index into the selection's node list (position, not node number) */
    QORVEL_RUN_EVENT_VARIABLE = 1,     /* index into the selection's variable list */
    QORVEL_RUN_EVENT_START = 2,        /* seconds from the start of the run */
    QORVEL_RUN_EVENT_END = 3,
    QORVEL_RUN_EVENT_DURATION = 4,     /* seconds above within [start, end] (= end - start when unmerged) */
    QORVEL_RUN_EVENT_PEAK = 5,         /* largest saved value inside */
    QORVEL_RUN_EVENT_PEAK_STEP = 6,    /* its saved-step index (first occurrence) */
    QORVEL_RUN_EVENT_VOLUME_ABOVE = 7, /* integral of (value - threshold) where above, value unit x s */
    QORVEL_RUN_EVENT_COUNT = 8
};

/*
 * qorvel_run_events - every event of the selection, series by series in
 * selection order ([node][variable]) and in time order within a series,
 * into events[*event_count][QORVEL_RUN_EVENT_COUNT]. The events, their
 * count per series and the durations are those qorvel_run_statistics
 * counts with the same arguments. *event_count receives the number of
 * events; when event_capacity (in events) is smaller, the status is
 * QORVEL_RUN_BUFFER_TOO_SMALL and nothing is written, so a caller asks
 * with (NULL, 0) first: that call gives the count, with
 * QORVEL_RUN_BUFFER_TOO_SMALL unless there is no event (QORVEL_RUN_OK),
 * and a second call with that capacity fills the array. Thresholds,
 * separation, selection and failures as qorvel_run_statistics;
 * threshold_kind QORVEL_RUN_THRESHOLDS_NONE, a NULL event_count or a
 * negative capacity give QORVEL_RUN_BAD_ARGUMENT. On any other failure
 * neither `events` nor *event_count is written. Working memory is that of
 * qorvel_run_statistics plus the events found, at most event_capacity.
 */
QORVEL_RUN_API int32_t qorvel_run_events(qorvel_run *run, const qorvel_run_selection *selection,
                                         int32_t threshold_kind, const double *thresholds,
                                         double separation_seconds, double *events, int64_t event_capacity,
                                         int64_t *event_count, qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/*
 * qorvel_run_refresh - look at the files again: steps that a running
 * simulation has appended since open become readable. *step_count (may be
 * NULL) receives the new count of whole saved steps.
 *
 * A run started again under the same names is noticed: when a file's name
 * now names another file (another file identity: device and inode, or
 * volume serial number and file index), the results file holds fewer
 * whole steps than the handle last counted, the header's bytes changed
 * (the announced-last-step word aside), or steps already handed out hold
 * other bytes now (a fingerprint of the leading bytes of the first step
 * and of the last step counted at the latest refresh: a run written afresh
 * in the same file that grew past the old count between two looks), the
 * name is opened again and its header, names and labels read afresh. A
 * change of the announced-last-step word alone is growth: the handle takes
 * the new announced_step_count and stays in its generation. A ZZL file's
 * labels are compared with those read at open whenever the header file's
 * modification time (last-write time on Windows), its size or a
 * fingerprint of the first and last 4 KiB of its label area changed since
 * the last comparison, so any rewrite of the header file is compared while
 * a look at an idle run costs a few small reads. Not noticed: labels
 * rewritten in place within one tick of the file system's clock after the
 * last look (a tick may be 2 s on some file systems) or with the time set
 * back, keeping the size and the label area's ends, and its steps as
 * above. When the files opened again describe the same
 * nodes and variables (layout, counts, label length, labels and names byte
 * for byte) the handle takes the new file: its header values (times
 * included) and steps replace the old ones, and `generation` in
 * qorvel_run_info goes up by one. Otherwise refresh fails with
 * QORVEL_RUN_REPLACED, saying what differs (or why the new file does not
 * open); from then on step_count is 0 and every read, envelope,
 * statistics and events call fails with QORVEL_RUN_REPLACED, so no step of
 * the old file is handed out as current, until a later refresh finds a file
 * it can take (a file cut to nothing and being written again is refused as
 * "not a run that can be read yet" and taken once it holds the same nodes
 * and variables; another network says what differs). A name that
 * opens no file at all (removed, not yet written again) leaves the handle
 * on the file it has open.
 */
QORVEL_RUN_API int32_t qorvel_run_refresh(qorvel_run *run, int64_t *step_count,
                                          qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/* The latest failure on this handle (status QORVEL_RUN_OK when none). */
QORVEL_RUN_API int32_t qorvel_run_last_error(const qorvel_run *run,
                                             qorvel_run_error *error) QORVEL_RUN_NOEXCEPT;

/* Bytes of saved steps read from the results file through this handle since
   open (the header, names and labels that open reads are not counted). */
QORVEL_RUN_API uint64_t qorvel_run_bytes_read(const qorvel_run *run) QORVEL_RUN_NOEXCEPT;

/* A short English phrase for a status value; never NULL. */
QORVEL_RUN_API const char *qorvel_run_status_text(int32_t status) QORVEL_RUN_NOEXCEPT;

/* The library's version, "major.minor.patch". */
QORVEL_RUN_API const char *qorvel_run_version(void) QORVEL_RUN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QORVEL_RUN_H */
