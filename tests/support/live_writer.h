// live_writer.h - a writer process that keeps a run's files changing, as a
// running simulation does, and the rule that tells a value it wrote from
// one it never wrote.
//
// Each round the writer rewrites the header in place (the node count goes
// from 3 to 5 and back, the last step from 101 to 102), appends saved steps
// a few at a time, cuts the results inside a page and replaces them by
// renaming a new file over them. Every value names its position: saved
// step t, node j, variable v (from 1) hold tagged_value(t, j, v), so a
// reader can check each value against its place in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run_files.h"

namespace qorvel::testing::live {

enum class layout { classic, combined };

constexpr std::int32_t variables = 6;
constexpr std::int32_t node_counts[2] = {3, 5};
constexpr std::int32_t most_steps = 24;

// Where the run lives in the current directory: the classic pair is
// live.zzl and live.zzn, the combined file live.run.
const char* header_file(layout l);
const char* results_file(layout l);
// Bytes before saved step 0 in the results file.
std::uint64_t results_origin(layout l);
const char* layout_name(layout l);

// The header of the given round (round 0 is what the reader finds first).
run_header header_of(int round);
// The files as they are before the writer starts.
void write_first_files(layout l);

// The writer's main loop, for `seconds`; full_sharing picks the Windows
// sharing (all of read, write and delete, or FILE_SHARE_READ alone). Prints
// its tally; returns 0 unless an operation failed.
int run_writer(layout l, bool full_sharing, double seconds);

// This program again, as a writer: argv[0] --writer LAYOUT MODE SECONDS.
class writer_process {
public:
    writer_process(layout l, bool full_sharing, double seconds);
    ~writer_process();
    writer_process(const writer_process&) = delete;
    writer_process& operator=(const writer_process&) = delete;
    // The writer's exit code; 1 when it could not be started.
    int wait();

private:
    std::intptr_t process_ = -1;
    std::intptr_t thread_ = -1;
};

// Handles `--writer LAYOUT MODE SECONDS`; returns -1 when the arguments are
// anything else, so main goes on as the reader.
int writer_main(int argc, char** argv);

// Whether `values` (count of them, results-file word order from word
// `first_word` on) could have come from the file. A word holds the value of
// its position for one of the two node counts, whichever the writer wrote
// there last; nothing else, zeros included, was ever in the file. (A cut
// zeroes the rest of its page at once, and a read that began before it may
// copy those zeros with a full count; the libraries must not hand them
// out.) `unread` marks values the reader did not fill (a caller's canary);
// they end the read. Returns the index of the first wrong value, or count
// when all are right.
std::size_t first_wrong_value(const float* values, std::size_t count, std::uint64_t first_word,
                              float unread);

}  // namespace qorvel::testing::live
