// run_handle.h - the handle behind qorvel_run*: one open run.
//
// Everything a handle needs lives in it: its file handles, the description
// read at open, the counts a refresh moves on, and the latest failure. No
// state is shared between handles. What open fills in changes only when
// refresh swaps in a reopened file, under the state lock held exclusively;
// every other call holds it shared (the shims in src/run_exports/ take it),
// so it reads the description and file handles without further care. The
// changing counts are atomic and the latest failure is guarded by the
// handle's own mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "frame/file_system.h"
#include "run/run_description.h"
#include "run/run_error.h"

struct qorvel_run {
    qorvel::run::run_description run;
    const qorvel::file_system* files = nullptr;
    qorvel::file_handle header_file = 0;
    qorvel::file_handle results_file = 0;  // the header file again in the combined layout
    bool header_open = false;
    bool results_open = false;             // a results file of its own is open (classic layout)
    char* header_path = nullptr;           // UTF-8, NUL-terminated
    char* results_path = nullptr;

    qorvel::file_identity header_identity{};
    qorvel::file_identity results_identity{};
    bool identities_known = false;      // the file system told both at open
    std::atomic<bool> replaced{false};  // the name holds another run: no step is current
    // What refresh compares to tell a run written afresh in the same file
    // from a growing one (see run_refresh.cpp); set at open and by refresh,
    // which alone reads them, one refresh at a time.
    std::uint64_t first_step_print = 0;  // the first step's leading bytes, hashed
    std::int64_t printed_step = -1;      // the last step counted when printed, or -1
    std::uint64_t printed_step_print = 0;
    std::uint64_t labels_header_bytes = 0;  // the header file's size when its labels were last compared
    std::uint64_t labels_print = 0;         // the ends of its label area then, hashed
    std::uint64_t labels_stamp = 0;         // its modification time then (taken before the labels were read)
    mutable std::shared_mutex state_lock;
    std::mutex refresh_lock;            // one refresh at a time

    std::atomic<std::int64_t> step_count{0};
    std::atomic<std::int32_t> generation{0};  // reopens of a replaced file since open
    std::atomic<std::uint64_t> header_bytes{0};
    std::atomic<std::uint64_t> results_bytes{0};
    mutable std::atomic<std::uint64_t> bytes_read{0};  // a tally of saved-step bytes, not a synchronisation point

    mutable std::mutex error_lock;
    mutable qorvel_run_error last_error{};

    // One scratch of qorvel_run_read_planes kept between its calls. A
    // caller reading block after block would otherwise take a fresh
    // scratch from the allocator each time, and a scratch given back and
    // taken again disturbs how the allocator reuses the caller's own large
    // arrays: each of them then faults its pages afresh, which costs more
    // than the reading.
    mutable std::mutex scratch_lock;
    mutable float* spare_scratch = nullptr;
    mutable std::size_t spare_floats = 0;
};

namespace qorvel::run {

// Records a failure of a call on `run` as its latest and copies it to
// `error` when given; returns the status.
run_status remember(const qorvel_run& run, const qorvel_run_error& failure, qorvel_run_error* error) noexcept;

run_status open_run(const char* path, qorvel_run** run, qorvel_run_error* error) noexcept;
void close_run(qorvel_run* run) noexcept;
run_status refresh_run(qorvel_run& run, std::int64_t* step_count, qorvel_run_error* error) noexcept;

// Takes file sizes as the handle's state: the sizes and the whole saved
// steps the results file holds; returns that count.
std::int64_t take_sizes(qorvel_run& run, std::uint64_t header_bytes, std::uint64_t results_bytes) noexcept;

// Takes the fingerprint of the steps counted now (the first and the last)
// and of the label area as it is now.
void take_prints(qorvel_run& run) noexcept;
void take_step_prints(qorvel_run& run) noexcept;

// When an open file was last written (file_system.h): false when the file
// system cannot say now; 0 when it never tells times.
bool modified_now(const file_system& files, file_handle handle, std::uint64_t* stamp) noexcept;

// The size of an open file now, or a read_failed record naming `path`.
run_status size_now(const file_system& files, file_handle handle, const char* path, std::uint64_t* bytes,
                    std::int32_t which, qorvel_run_error* error) noexcept;
void describe_run(const qorvel_run& run, qorvel_run_info& info) noexcept;

}  // namespace qorvel::run
