/*
 * qorvel_results.h - the contract between the library and its hosts.
 *
 * The library reads the binary result files of a hydraulic network
 * simulation: a ZZL header file with node labels and a separate ZZN results
 * file (the classic layout), or one combined file addressed in 4-byte words
 * (the combined layout).
 *
 * Calling convention, for every routine below:
 *  - a procedure without a return value, exported by its undecorated upper
 *    case name (ordinals 1 to 11 in alphabetical order of the names), using
 *    the platform's standard calling convention;
 *  - every argument is passed by address, scalar inputs included;
 *  - a caller may append one 64-bit by-value length per text argument after
 *    all other arguments; the routines never read them, because every text
 *    argument has a fixed width;
 *  - encodings are little-endian: int32_t, IEEE-754 single float, the 4-byte
 *    logical qorvel_flag32 (true when bit 0 of its FIRST BYTE is 1, written
 *    as -1), and fixed-width blank-padded text without terminator;
 *  - arrays are contiguous with the first index varying fastest;
 *  - no routine throws, aborts or returns an error value: failures travel
 *    through `status` and the error log "qorvel_errorlog.txt", which every
 *    failed open or read rewrites in the current working directory with three
 *    lines ("i/o error reading <name>", "i/o error status <%7d>",
 *    "record number <%10d>"; a number too wide for its field is written as
 *    asterisks). Lines end in CR LF on Windows and LF elsewhere. The name
 *    is the whole 255-character argument up to its last non-blank, with
 *    every control character (codes 0-31 and 127, NUL and line breaks
 *    included) written as '?', so the log is always three lines; other
 *    bytes are written as they are. The log is written only into a regular
 *    file: it is created, or an existing regular file is truncated. When
 *    the name is a symbolic link (never followed; on Windows any reparse
 *    point), a file with more than one hard link, a FIFO, a device, a
 *    directory or a file that cannot be opened for writing, no log is
 *    written, nothing is opened that could block, and the routine still
 *    returns its status;
 *  - the file readers and PREPROCESS_ZZN share process-wide working values
 *    and must be called one at a time (not concurrently, not re-entered);
 *    the five fixed-value probes may be called at any time.
 *
 * File names are 255 characters, blank-padded; a NUL inside the name ends it
 * (unless the NUL is the last non-blank character, in which case it still
 * counts as the last character for choosing the record length). A name
 * whose last character is 'l' or 'L' is read in 128-byte records, any other
 * name in 4-byte records.
 */
#ifndef QORVEL_RESULTS_H
#define QORVEL_RESULTS_H

#include <stdint.h>

#define QORVEL_RESULTS_VERSION_MAJOR 0
#define QORVEL_RESULTS_VERSION_MINOR 1
#define QORVEL_RESULTS_VERSION_PATCH 0

#if defined(_WIN32)
#  define QORVEL_CALL __stdcall
#  if defined(QORVEL_RESULTS_BUILDING)
#    define QORVEL_API
#  else
#    define QORVEL_API __declspec(dllimport)
#  endif
#else
#  define QORVEL_CALL
#  if defined(QORVEL_RESULTS_BUILDING)
#    define QORVEL_API __attribute__((visibility("default")))
#  else
#    define QORVEL_API
#  endif
#endif

/* The routines never throw; C++ hosts (and the library's own definitions)
   see that in the declarations. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#  define QORVEL_NOEXCEPT noexcept
#else
#  define QORVEL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A 4-byte logical: true when bit 0 of its first byte is 1; written as -1. */
typedef int32_t qorvel_flag32;

/*
 * Status values. 0 is success; every other value names one cause and is
 * pinned forever. Open failures are 101-199, read failures 201-299.
 */
#define QORVEL_STATUS_OK 0                      /**< success */
#define QORVEL_STATUS_OPEN_EMPTY_NAME 101       /**< the normalised file name is empty */
#define QORVEL_STATUS_OPEN_NOT_FOUND 102        /**< no such file or directory */
#define QORVEL_STATUS_OPEN_ACCESS_DENIED 103    /**< the file exists but may not be read */
#define QORVEL_STATUS_OPEN_NOT_A_FILE 104       /**< the name is a directory, device or pipe (on every platform) */
#define QORVEL_STATUS_OPEN_FAILED 105           /**< any other refusal by the operating system */
#define QORVEL_STATUS_OPEN_NO_CHANNEL 106       /**< every channel of the channel table is taken */
#define QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH 107 /**< the record length is below 1 or does not fit 32 bits */
#define QORVEL_STATUS_OPEN_OUT_OF_MEMORY 108    /**< the read buffer or the call's scratch could not be allocated */
#define QORVEL_STATUS_READ_RECORD_BELOW_ONE 201 /**< a record number below 1 */
#define QORVEL_STATUS_READ_PAST_END 202         /**< the record does not lie wholly within the file */
#define QORVEL_STATUS_READ_BEYOND_RECORD 203    /**< the items need more bytes than one record holds */
#define QORVEL_STATUS_READ_OUT_OF_RANGE 204     /**< record number or byte offset leaves its range */
#define QORVEL_STATUS_READ_FAILED 205           /**< the operating system refused the read */
#define QORVEL_STATUS_READ_NOT_OPEN 206         /**< nothing is open on the channel */
#define QORVEL_STATUS_BAD_LABEL_LENGTH (-999)   /**< PROCESS_LABELS: label length below 1 or above 12 */

/*
 * PROCESS_ZZL - read the run header.
 *
 * file_name      char[255] in   the ZZL file (classic) or the combined file
 * title          char[128] out  classic: header characters 1-120 then 8 blanks;
 *                               combined: header characters 1-36 then 92 NULs
 * node_count     int32 out
 * label_length   int32 out      classic only: 12 when the file says 12, else 8
 * time_step      float out      seconds
 * first_step     int32 out      time-step number of the first saved step
 * last_step      int32 out
 * save_interval  float out      steps per save (as float) x time_step
 * combined       flag32 in      set: combined layout; clear: classic layout
 * variable_count int32 out      classic: always 6
 * extra_words    int32[5] out   classic only: header words 101-105
 * status         int32 out      0, or the status of the failed open or read
 *
 * Order of writes (a failing call keeps what it wrote before the failure,
 * the rest stays as the caller left it):
 *  - combined: title, node_count, variable_count, first_step, time_step,
 *    save_interval, last_step (label_length and extra_words never);
 *  - classic: variable_count, time_step, first_step, last_step, node_count,
 *    label_length (as read), extra_words, label_length (12 or 8),
 *    save_interval, title.
 * Error log record numbers: the failing record, except in the 4-byte view of
 * a classic file: 66 (words 65-66), 105 (words 97-105), 31 (words 1-30).
 * An open failure logs record number 0 and writes nothing but status.
 */
QORVEL_API void QORVEL_CALL PROCESS_ZZL(const char *file_name, char *title,
                                        int32_t *node_count, int32_t *label_length,
                                        float *time_step, int32_t *first_step,
                                        int32_t *last_step, float *save_interval,
                                        const qorvel_flag32 *combined,
                                        int32_t *variable_count, int32_t *extra_words,
                                        int32_t *status) QORVEL_NOEXCEPT;

/*
 * PROCESS_VARS - the names of the result variables.
 *
 * file_name      char[255] in   the combined file; not looked at when
 *                               combined is clear
 * variable_count int32 in       names to read; not read when combined is clear
 * names          char[32] x n out  one 32-character slot per variable
 * combined       flag32 in      clear: the six built-in names; set: the
 *                               names stored in the combined file
 * status         int32 out      0, or the status of the failed open or read
 *
 * Combined clear: writes exactly slots 1 to 6 (192 characters) with
 * "Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State",
 * each blank-padded to 32, whatever variable_count is; opens no file and
 * never writes the error log.
 * Combined set: writes variable_count slots (none when it is 0 or less).
 * Variable f's name is the first four bytes of each of the records 8f+12 to
 * 8f+19, read in ascending order straight into characters 1-4, 5-8, ... 29-32
 * of slot f; with 4-byte records that is bytes 32f+44 to 32f+75 of the file
 * (the names follow the 19 header words). Bytes are copied as stored, NULs
 * included. A failed read logs its record number; the slots before it and
 * the pieces of its slot read before it keep their names, the rest stays as
 * the caller left it. An open failure logs record number 0.
 */
QORVEL_API void QORVEL_CALL PROCESS_VARS(const char *file_name, const int32_t *variable_count,
                                         char *names, const qorvel_flag32 *combined,
                                         int32_t *status) QORVEL_NOEXCEPT;

/*
 * PROCESS_LABELS - the node labels of a ZZL file.
 *
 * file_name      char[255] in   the ZZL file
 * node_count     int32 in       e: labels 1 to e are read (none when e <= 0)
 * labels         char[12] x e out  one 12-character slot per node
 * label_length   int32 in       d: characters per label in the file, 8 or 12
 * status         int32 out      0; QORVEL_STATUS_BAD_LABEL_LENGTH (-999) when
 *                               d is below 1 or above 12; else the status of
 *                               the failed open or read
 *
 * The labels start at byte 640 (record 6 of 128 bytes, word 161) in label
 * records of 128 bytes, each holding 128 div d labels packed from its first
 * byte (16 of 8 characters; 10 of 12 characters and an 8-byte gap). Label i
 * is written into characters 1 to d of slot i: with d = 8, characters 9-12
 * of every slot keep what the caller put there. Nothing past slot e is
 * written. Bytes are copied as stored.
 *
 * The file is opened before d is examined: a missing file gives the open's
 * status (log record number 0) whatever d is. A d outside 1 to 12 then gives
 * -999, closes the file, writes no slot and leaves the log alone; 13 and
 * above are refused like 0 because a label longer than its 12-character slot
 * cannot be delivered.
 *
 * A name ending in 'l' or 'L' reads one 128-byte record per label record;
 * a failed read logs that record number (6 for the first label record) and
 * leaves the slots of its label record as they were. Any other name reads
 * the same bytes one 4-byte word at a time from word 161 on, only the words
 * of the labels still wanted, stepping over each record's gap; a failed read
 * logs the position after the failing word and the rest of its record's gap:
 * the failing word + 1 when d is 8, + 3 when d is 12. Labels before the
 * failing word are written, and the failing word's four characters are left
 * as the caller had them. The last label record need not be complete here,
 * while 128-byte reading needs every label record whole.
 * Lengths other than 8 and 12 (from 1 to 12) read 128 div d labels per
 * record both ways, so the name's last letter never changes which labels
 * come back; in word reading a record's gap is its words that no label
 * touches.
 */
QORVEL_API void QORVEL_CALL PROCESS_LABELS(const char *file_name, const int32_t *node_count,
                                           char *labels, const int32_t *label_length,
                                           int32_t *status) QORVEL_NOEXCEPT;

/*
 * PREPROCESS_ZZN - a time window as saved-step indices.
 *
 * window_times   float[2] in    start and end of the window, hours from the
 *                               start of the run
 * window_steps   int32[2] in    first and last time-step number; when the
 *                               second is below the first, the steps come
 *                               from window_times instead
 * time_step      float in       seconds per time step (PROCESS_ZZL output)
 * first_step     int32 in       time-step number of saved step 0
 * last_step      int32 in       upper bound of the window's last step
 * save_interval  float in       seconds between saved steps
 * window_indices int32[2] out   saved-step indices of the window's ends
 *
 * Opens no file, has no status, never writes the error log. In single
 * precision and in this order: k = nearest(save_interval / time_step);
 * from times, step = nearest(3600 * hours / time_step + 1) for each end;
 * then first = max(first, first_step) and last = min(last, last_step) (no
 * other clamp, no swap: a reversed window gives reversed indices);
 * window_indices = (first - first_step) / k and (last - first_step) / k,
 * truncating toward zero. nearest() rounds halves away from zero, decided on
 * the float value itself (0.49999997 gives 0, 8388609 gives itself).
 * window_indices is written (both elements) only when time_step is above
 * 1.1920929e-07 (2^-23) and k is at least 1; otherwise, and for a NaN
 * time_step or quotient, it keeps what the caller put there. Window times
 * whose step falls outside the 32-bit range are pinned to that range (NaN
 * to step 0), and an index outside it is pinned too; such windows mean
 * nothing useful.
 */
QORVEL_API void QORVEL_CALL PREPROCESS_ZZN(const float *window_times, const int32_t *window_steps,
                                           const float *time_step, const int32_t *first_step,
                                           const int32_t *last_step, const float *save_interval,
                                           int32_t *window_indices) QORVEL_NOEXCEPT;

/*
 * PROCESS_ZZN - saved results over a window, and every series' extremes.
 *
 * file_name      char[255] in   the ZZN file (classic) or the combined file
 * selected_node  int32 in       j >= 1: only node j is read (none when j > NN);
 *                               0 or less: all nodes
 * node_count     int32 in       NN: nodes in the file, first extent of values
 * combined       flag32 in      set: combined layout; clear: classic layout
 * variable_count int32 in       NV: variables per node, second extent
 * window_span    int32 in       the extremes run over slots 1 to span + 1
 * step_stride    int32 in       d: saved steps between two steps read; 0
 *                               reads no step at all (and is not an error)
 * values         float[NN][NV][slots] in/out  element (j, v, s) at
 *                               ((s-1)*NV + (v-1))*NN + (j-1); only the
 *                               elements read are written
 * maxima, minima float[NN][NV] out    element (j, v) at (v-1)*NN + (j-1)
 * max_slot, min_slot int32[NN][NV] out  slot (from 1) of the first maximum /
 *                               minimum
 * status         int32 out      0, or the status of the failed open or read
 * window_indices int32[2] in    w1, w2: saved-step indices of the window
 *
 * Reads saved steps t = w1, w1 + d, ... as a counted loop of
 * n = (w2 - w1 + d) / d steps (truncating; none when n <= 0): step t goes to
 * slot s = 1..n. Steps in that order, nodes ascending, variables ascending:
 *  - classic, all nodes: records of NN*NV words, record t+1 is step t's
 *    block (byte offset 4*NN*NV*t); node j variable v is its word
 *    (j-1)*NV + v;
 *  - classic, node j: records of NV words, record t*NN + j;
 *  - classic with NN*NV = 1 (all nodes) or NV = 1 (node j): one-word
 *    records, word 6*(t*NN + j - 1) + 1, the first word of a six-word node
 *    block;
 *  - combined: one-word records, word 8*NV + 19 + (t*NN + j - 1)*NV + v
 *    (after 19 header words and NV 8-word names).
 * The record length (NN*NV, NV or 1) is computed in 64 bits; a length below
 * 1 or above 2^31 - 1 fails the open (QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH,
 * log record 0): so does a classic call whose NN*NV (all nodes) or NV (one
 * node) is not positive. Counts that are both negative make a positive NN*NV:
 * the call then reads record t+1 for each step and keeps nothing.
 *
 * Failures: an open failure logs record 0 and writes nothing but status. A
 * read failure (a record below 1, past the end of the file, or with a number
 * beyond 2^31 - 1) logs that record's number (t+1, t*NN + j, or the word);
 * the slots, nodes and variables read before it keep their new values, what
 * the failing whole-block read was to fill is unspecified, and the four
 * extreme arrays are not written. No check is made that the window lies in
 * the file or that selected_node is at most NN.
 *
 * On success, also after a window with no step, with M = window_span + 1:
 * for every node 1..NN and variable 1..NV (all nodes, whatever was read)
 * the minimum and maximum over slots 1..M of values as it now stands, by
 * IEEE ordered comparison (NaN skipped, -0.0 equal to +0.0, earliest slot on
 * ties), and the slot at which each first occurs. All NaN: +inf, -inf,
 * slots 1. M <= 0: 3.4028235e38, -3.4028235e38, slots 1. Written whole, in
 * the order minima, maxima, min_slot, max_slot; nothing when NN or NV is
 * below 1. The four arrays must not overlap values. Then channel 99 is
 * closed (the library never opens it), then the data file.
 */
QORVEL_API void QORVEL_CALL PROCESS_ZZN(const char *file_name, const int32_t *selected_node,
                                        const int32_t *node_count, const qorvel_flag32 *combined,
                                        const int32_t *variable_count, const int32_t *window_span,
                                        const int32_t *step_stride, float *values, float *maxima,
                                        float *minima, int32_t *max_slot, int32_t *min_slot,
                                        int32_t *status, const int32_t *window_indices) QORVEL_NOEXCEPT;

/*
 * DUMMY_STRING - PROCESS_ZZL behind recognisable presets.
 *
 * The twelve arguments of PROCESS_ZZL, same kinds and widths. First writes,
 * in this order: title "KLMNOPQRSTUVW" then 115 blanks, node_count 40,
 * first_step 1, last_step 121, save_interval 300.0, time_step 5.0,
 * variable_count 10, status 0 (label_length and extra_words get none).
 * Then runs the very header query of PROCESS_ZZL: same open, reads, order of
 * writes, status, error log and process-wide state. An output the query
 * does not reach keeps its preset: all seven after a failed open; title and
 * save_interval after any failed read of a classic file.
 */
QORVEL_API void QORVEL_CALL DUMMY_STRING(const char *file_name, char *title,
                                         int32_t *node_count, int32_t *label_length,
                                         float *time_step, int32_t *first_step,
                                         int32_t *last_step, float *save_interval,
                                         const qorvel_flag32 *combined,
                                         int32_t *variable_count, int32_t *extra_words,
                                         int32_t *status) QORVEL_NOEXCEPT;

/*
 * Fixed-value probes: each writes one fixed value into its one argument and
 * nothing else, reads no file, has no status and touches no process-wide
 * value, so it may be called at any time (also during another call).
 *
 * DUMMY_INTEGER  int32 out     73
 * DUMMY_REAL     float out     73.0
 * DUMMY_LOGICAL  flag32 out    true, stored as -1 (all 32 bits), not 1
 * DUMMY_CHAR     char[1] out   'X' into the first byte only; a longer buffer
 *                              keeps its other bytes
 * DUMMY_ARRAY    int32[2][2] out  element (i, j) = 10i + j, first index
 *                              fastest: 11, 21, 12, 22 in memory order
 */
QORVEL_API void QORVEL_CALL DUMMY_INTEGER(int32_t *value) QORVEL_NOEXCEPT;
QORVEL_API void QORVEL_CALL DUMMY_REAL(float *value) QORVEL_NOEXCEPT;
QORVEL_API void QORVEL_CALL DUMMY_LOGICAL(qorvel_flag32 *value) QORVEL_NOEXCEPT;
QORVEL_API void QORVEL_CALL DUMMY_CHAR(char *text) QORVEL_NOEXCEPT;
QORVEL_API void QORVEL_CALL DUMMY_ARRAY(int32_t *array) QORVEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QORVEL_RESULTS_H */
