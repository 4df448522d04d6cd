// Run handles given hostile arguments: indices and counts at the ends of
// their types, products that overflow, NULL pointers with counts, arrays
// too small, and no handle at all. Each gets its documented status and a
// filled record, and nothing is written outside the caller's arrays; a
// refused read or envelope leaves its arrays as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "guarded_array.h"
#include "memory_file_system.h"
#include "plain_envelope.h"
#include "run_files.h"
#include "run_handles.h"

namespace {

using namespace qorvel::testing;

// The run every test here opens has 4 nodes and 3 variables saved over 6 steps; the counts drive
// the expected sizes, records and times below.
constexpr std::int32_t node_count = 4;
constexpr std::int32_t variable_count = 3;
constexpr std::int64_t saved_steps = 6;
// Byte offset of the first saved step in the combined file: 76 + 32 x 3 = 172, the same offset
// plain_results is given further down.
constexpr std::uint64_t origin = 76 + 32 * variable_count;
// Bytes in one saved step: 4 bytes x 4 nodes x 3 variables = 48, so the whole file is 172 + 6 x 48
// = 460 bytes.
constexpr std::uint64_t block = 4 * node_count * variable_count;
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// Each test gets its own in-memory file system holding one combined file, with the run opened on
// it; members are destroyed in reverse order, so the handle closes before the file system it reads
// from goes away.
struct open_fixture {
    memory_file_system files;
    bytes file;
    run_ptr run;
    open_fixture() {
        run_header h;
        h.node_count = node_count;
        h.variable_count = variable_count;
        // Builds the file with the header's counts, one name for each of the 3 variables, and 6
        // saved steps.
        file = combined_file(h, {"Q", "H", "V"}, static_cast<std::int32_t>(saved_steps));
        files.add("run.bin", file);
        // The handle may be empty if open refuses the file, which is why every test asserts on
        // f.run before using it.
        run = open_run("run.bin");
    }
};

// Node and variable lists at and past the ends of their ranges; node_past holds a valid node
// first, so a check that stops after the first index would let it through.
const std::vector<std::int32_t> node_0{0};
const std::vector<std::int32_t> lowest_node{int32_min}, highest_node{int32_max}, node_past{0, node_count};
const std::vector<std::int32_t> variable_negative{-1}, variable_past{variable_count};
// 2^16 x 2^16 elements a step: the float count leaves 32 bits, the bytes 34.
const std::vector<std::int32_t> many_zeros(65536, 0);

// Overwrites the counts selection_of set, so a selection can claim a list length that disagrees
// with the list it points to, or counts for lists that are absent.
qorvel_run_selection with_counts(const std::vector<std::int32_t>* nodes, std::int32_t nodes_count,
                                 const std::vector<std::int32_t>* variables, std::int32_t variables_count,
                                 std::int64_t first, std::int64_t count, std::int64_t stride) {
    qorvel_run_selection s = selection_of(nodes, variables, first, count, stride);
    s.node_count = nodes_count;
    s.variable_count = variables_count;
    return s;
}

// One-based 4-byte word at which a saved step begins, measured from the start of the file; for
// step 6 this is (172 + 6 x 48) / 4 + 1 = 116, the first word past the file's 115.
constexpr std::int64_t record_of_step(std::int64_t step) { return static_cast<std::int64_t>((origin + step * block) / 4 + 1); }

TEST(run_hostile_arguments, selections_read_and_enveloped) {
    open_fixture f;
    ASSERT_TRUE(f.run);
    // Short names, so the case table below fits on a few lines.
    constexpr std::int32_t ok = QORVEL_RUN_OK, bad_argument = QORVEL_RUN_BAD_ARGUMENT,
                           bad_selection = QORVEL_RUN_BAD_SELECTION, not_in_file = QORVEL_RUN_STEP_NOT_IN_FILE,
                           too_small = QORVEL_RUN_BUFFER_TOO_SMALL;
    // Floats in the whole run, 6 x 4 x 3 = 72; every output array is sized to this so any write
    // past it lands in a guard.
    constexpr std::size_t whole = saved_steps * node_count * variable_count;
    // A saved_step or record of -1 means the record is expected to have no step or record, or is
    // not checked for that case.
    struct selection_case {
        const char* why;
        qorvel_run_selection selection;
        std::size_t capacity;  // floats the read is told it may write
        bool null_values;      // ... to a NULL array
        std::int32_t read_status, envelope_status;
        std::int64_t saved_step, record;  // of the record, when a step is to blame
    };
    // Read and envelope are expected to differ only where the read's capacity matters, since the
    // envelope takes none: one float short, or a NULL array with no room, fails the read but not
    // the envelope. Among the step cases, INT64_MAX steps from 0 are blamed on their last,
    // INT64_MAX - 1, and stride INT64_MAX on its second, which lands on INT64_MAX. Stride
    // INT64_MIN from 5 reaches a negative step, and a count of INT64_MAX at stride 2 overflows, so
    // both are refused as bad selections. An envelope status of -2 marks cases whose envelope is
    // not called.
    const selection_case cases[] = {
        {"node INT32_MIN", selection_of(&lowest_node, nullptr, 0, 1, 1), whole, false, bad_selection, bad_selection, -1, -1},
        {"node INT32_MAX", selection_of(&highest_node, nullptr, 0, 1, 1), whole, false, bad_selection, bad_selection, -1, -1},
        {"node one past the last, after a good one", selection_of(&node_past, nullptr, 0, 1, 1), whole, false, bad_selection,
         bad_selection, -1, -1},
        {"variable -1", selection_of(nullptr, &variable_negative, 0, 1, 1), whole, false, bad_selection, bad_selection, -1, -1},
        {"variable one past the last", selection_of(nullptr, &variable_past, 0, 1, 1), whole, false, bad_selection,
         bad_selection, -1, -1},
        {"node list counted INT32_MIN", with_counts(&node_0, int32_min, nullptr, 0, 0, 1, 1), whole, false, bad_argument,
         bad_argument, -1, -1},
        {"variable list counted -1", with_counts(nullptr, 0, &node_0, -1, 0, 1, 1), whole, false, bad_argument,
         bad_argument, -1, -1},
        {"no lists, absurd counts ignored", with_counts(nullptr, int32_min, nullptr, int32_max, 0, saved_steps, 1), whole,
         false, ok, ok, -1, -1},
        {"step -1", selection_of(nullptr, nullptr, -1, 1, 1), whole, false, bad_selection, bad_selection, -1, -1},
        {"step INT64_MIN", selection_of(nullptr, nullptr, int64_min, 1, 1), whole, false, bad_selection, bad_selection,
         int64_min, -1},
        {"backwards past step 0", selection_of(nullptr, nullptr, 2, 4, -1), whole, false, bad_selection, bad_selection, -1, -1},
        {"the step count of the file", selection_of(nullptr, nullptr, saved_steps, 1, 1), whole, false, not_in_file,
         not_in_file, saved_steps, record_of_step(saved_steps)},
        {"step INT64_MAX: no record", selection_of(&node_0, &node_0, int64_max, 1, 1), whole, false, not_in_file,
         not_in_file, int64_max, -1},
        {"INT64_MAX steps", selection_of(&node_0, &node_0, 0, int64_max, 1), whole, false, not_in_file, not_in_file,
         int64_max - 1, -1},
        {"stride INT64_MAX", selection_of(&node_0, &node_0, 0, 2, int64_max), whole, false, not_in_file, not_in_file,
         int64_max, -1},
        {"stride INT64_MIN", selection_of(&node_0, &node_0, 5, 2, int64_min), whole, false, bad_selection, bad_selection, -1,
         -1},
        {"stride x count overflows", selection_of(&node_0, &node_0, 0, int64_max, 2), whole, false, bad_selection,
         bad_selection, -1, -1},
        {"stride 0", selection_of(nullptr, nullptr, 0, 1, 0), whole, false, bad_argument, bad_argument, -1, -1},
        {"step count -1", selection_of(nullptr, nullptr, 0, -1, 1), whole, false, bad_argument, bad_argument, -1, -1},
        {"step count INT64_MIN", selection_of(nullptr, nullptr, 0, int64_min, 1), whole, false, bad_argument, bad_argument,
         -1, -1},
        {"no steps from INT64_MAX", selection_of(nullptr, nullptr, int64_max, 0, 1), 0, true, ok, ok, -1, -1},
        {"one float short", selection_of(nullptr, nullptr, 0, saved_steps, 1), whole - 1, false, too_small, ok, -1, -1},
        {"no array, no room", selection_of(nullptr, nullptr, 0, 1, 1), 0, true, too_small, ok, -1, -1},
        {"no array, SIZE_MAX floats claimed", selection_of(nullptr, nullptr, 0, 1, 1), size_max, true, bad_argument, ok,
         -1, -1},
        {"2^32 elements a step, 6 steps", selection_of(&many_zeros, &many_zeros, 0, saved_steps, 1), whole, false,
         too_small, -2, -1, -1},
        {"2^32 elements, no array, room claimed", selection_of(&many_zeros, &many_zeros, 0, 1, 1), size_max / 2, true,
         bad_argument, -2, -1, -1},
    };
    // Reference reader over the file's own bytes, starting at origin, against which successful
    // reads and envelopes are compared.
    const plain_results plain{f.file, origin, node_count, variable_count};
    long long calls = 0;
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The read, into an array of `whole` floats however much it is told it holds.
        guarded_array<float> values(whole);
        qorvel_run_error error;
        const std::int32_t status =
            qorvel_run_read(f.run.get(), &c.selection, c.null_values ? nullptr : values.data(), c.capacity, &error);
        ++calls;
        EXPECT_EQ(status, c.read_status) << error.message;
        EXPECT_EQ(error.status, status);
        EXPECT_TRUE(values.guards_intact());
        qorvel_run_error last;
        // The handle keeps the last failure; on a refusal it must match the record this call
        // filled.
        ASSERT_EQ(qorvel_run_last_error(f.run.get(), &last), QORVEL_RUN_OK);
        if (status == QORVEL_RUN_OK) {
            const std::vector<float> expected = plain.read(c.selection);
            const std::vector<float> got = values.values();
            // Only the first expected.size() floats are compared, because the array always holds
            // `whole` floats while a selection may name fewer.
            EXPECT_EQ(bits_of(std::vector<float>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size()))),
                      bits_of(expected));
        } else {
            EXPECT_NE(error.message[0], '\0');
            EXPECT_TRUE(values.untouched());
            EXPECT_EQ(last.status, status);
            EXPECT_STREQ(last.message, error.message);
            // A step is blamed when the file lacks it, or when a bad selection names a step itself
            // (the INT64_MIN case); both must point at the results file, that step and its record.
            if (status == not_in_file || (status == bad_selection && c.saved_step != -1)) {
                EXPECT_EQ(error.file, QORVEL_RUN_RESULTS_FILE);
                EXPECT_EQ(error.saved_step, c.saved_step);
                EXPECT_EQ(error.record, c.record);
            } else if (status != bad_selection) {
                EXPECT_EQ(error.saved_step, -1);
                EXPECT_EQ(error.record, -1);
            }
        }
        if (c.envelope_status == -2) continue;  // a host could not hold 2^32 results

        // The envelope, into arrays of the series the selection names (at most `whole`).
        guarded_array<float> maxima(whole), minima(whole);
        guarded_array<std::int64_t> max_steps(whole), min_steps(whole);
        const std::int32_t envelope_status = qorvel_run_envelope(f.run.get(), &c.selection, maxima.data(), max_steps.data(),
                                                                 minima.data(), min_steps.data(), &error);
        ++calls;
        EXPECT_EQ(envelope_status, c.envelope_status) << error.message;
        EXPECT_EQ(error.status, envelope_status);
        EXPECT_TRUE(maxima.guards_intact() && minima.guards_intact() && max_steps.guards_intact() &&
                    min_steps.guards_intact());
        if (envelope_status == QORVEL_RUN_OK) {
            const plain_envelope e(plain.read(c.selection), c.selection);
            // With no steps, e.maxima cannot say how many series there are; a selection without
            // lists covers every node and variable, 4 x 3 = 12 series.
            const std::size_t series = c.selection.step_count == 0 ? node_count * variable_count : e.maxima.size();
            // No steps, no value: NaN at step -1 (a NaN compared as NaN).
            const auto same = [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); };
            for (std::size_t k = 0; k < series; ++k) {
                const bool none = c.selection.step_count == 0;
                const float nan = std::numeric_limits<float>::quiet_NaN();
                EXPECT_TRUE(same(maxima.values()[k], none ? nan : e.maxima[k])) << k;
                EXPECT_TRUE(same(minima.values()[k], none ? nan : e.minima[k])) << k;
                EXPECT_EQ(max_steps.values()[k], none ? -1 : e.max_steps[k]);
                EXPECT_EQ(min_steps.values()[k], none ? -1 : e.min_steps[k]);
            }
        } else {
            // A refused envelope writes none of its four arrays; for a missing step its record
            // must match the one the read reported.
            EXPECT_TRUE(maxima.untouched() && minima.untouched() && max_steps.untouched() && min_steps.untouched());
            if (envelope_status == not_in_file) {
                EXPECT_EQ(error.record, c.record);
            }
        }
    }

    // No handle, no selection: refused with a record, nothing written.
    struct refusal {
        const char* why;
        // The lambdas below capture nothing, so they convert to this function pointer; each
        // ignores the arguments it does not need.
        std::int32_t (*call)(qorvel_run*, float*, qorvel_run_error*);
    } const refusals[] = {
        {"read, no handle", [](qorvel_run*, float* v, qorvel_run_error* e) {
             const qorvel_run_selection s = selection_of(nullptr, nullptr, 0, 1, 1);
             return qorvel_run_read(nullptr, &s, v, whole, e);
         }},
        {"read, no selection", [](qorvel_run* r, float* v, qorvel_run_error* e) { return qorvel_run_read(r, nullptr, v, whole, e); }},
        {"planes, no handle", [](qorvel_run*, float* v, qorvel_run_error* e) {
             const qorvel_run_selection s = selection_of(nullptr, nullptr, 0, 1, 1);
             return qorvel_run_read_planes(nullptr, &s, v, whole, e);
         }},
        {"planes, no selection", [](qorvel_run* r, float* v, qorvel_run_error* e) {
             return qorvel_run_read_planes(r, nullptr, v, whole, e);
         }},
        {"envelope, no handle", [](qorvel_run*, float* v, qorvel_run_error* e) {
             const qorvel_run_selection s = selection_of(nullptr, nullptr, 0, 1, 1);
             // The three other output arrays are NULL as well, so these calls could be refused for
             // more than one reason; the test only asks that the status be a bad argument.
             return qorvel_run_envelope(nullptr, &s, v, nullptr, nullptr, nullptr, e);
         }},
        {"envelope, no selection", [](qorvel_run* r, float* v, qorvel_run_error* e) {
             return qorvel_run_envelope(r, nullptr, v, nullptr, nullptr, nullptr, e);
         }},
        {"refresh, no handle", [](qorvel_run*, float*, qorvel_run_error* e) { return qorvel_run_refresh(nullptr, nullptr, e); }},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        guarded_array<float> out(whole);
        guarded_array<qorvel_run_error> error(1);
        // Each refusal is made twice, once with a record and once with NULL, and the status must
        // not depend on whether a record was given.
        EXPECT_EQ(r.call(f.run.get(), out.data(), error.data()), bad_argument);
        EXPECT_EQ(r.call(f.run.get(), out.data(), nullptr), bad_argument);
        calls += 2;
        EXPECT_EQ(error.data()->status, bad_argument);
        EXPECT_NE(error.data()->message[0], '\0');
        // The record is a one-element guarded array, so writing more than one record into it
        // breaks its guard.
        EXPECT_TRUE(out.untouched() && out.guards_intact() && error.guards_intact());
    }
    std::printf("run hostile selections: %lld cases, %lld calls\n",
                static_cast<long long>(std::size(cases) + std::size(refusals)), calls);
}

TEST(run_hostile_arguments, text_getters) {
    open_fixture f;
    ASSERT_TRUE(f.run);
    qorvel_run* run = f.run.get();
    using getter = std::int32_t (*)(qorvel_run*, std::int32_t, char*, std::size_t, std::size_t*);
    const getter label = [](qorvel_run* r, std::int32_t i, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_node_label(r, i, b, n, l);
    };
    const getter name = [](qorvel_run* r, std::int32_t i, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_variable_name(r, i, b, n, l);
    };
    const getter path = [](qorvel_run* r, std::int32_t i, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_path(r, i, b, n, l);
    };
    const getter labels = [](qorvel_run* r, std::int32_t, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_node_labels(r, b, n, l);
    };
    const getter names = [](qorvel_run* r, std::int32_t, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_variable_names(r, b, n, l);
    };
    const getter title = [](qorvel_run* r, std::int32_t, char* b, std::size_t n, std::size_t* l) {
        return qorvel_run_title(r, b, n, l);
    };
    struct text_case {
        const char* why;
        getter get;
        std::int32_t index;
        std::size_t buffer, claimed;  // bytes given, bytes the call is told
        bool null_buffer;
        std::int32_t status;
        const char* text;  // what a buffer of `buffer` bytes holds after success; NULL: untouched
    };
    // The combined file holds no node labels, so the labels read back are the numbers 1 to 4; four
    // one-character labels, each followed by a NUL, fill exactly 8 bytes. The three variable names
    // need 6. A title cut short to the buffer succeeds with a NUL in the last byte, and a single
    // label into no bytes succeeds without writing anything.
    const text_case cases[] = {
        {"label INT32_MIN", label, int32_min, 8, 8, false, QORVEL_RUN_BAD_SELECTION, nullptr},
        {"label INT32_MAX", label, int32_max, 8, 8, false, QORVEL_RUN_BAD_SELECTION, nullptr},
        {"label one past the last", label, node_count, 8, 8, false, QORVEL_RUN_BAD_SELECTION, nullptr},
        {"name -1", name, -1, 8, 8, false, QORVEL_RUN_BAD_SELECTION, nullptr},
        {"name INT32_MAX", name, int32_max, 8, 8, false, QORVEL_RUN_BAD_SELECTION, nullptr},
        {"path of file 0", path, 0, 8, 8, false, QORVEL_RUN_BAD_ARGUMENT, nullptr},
        {"path of file INT32_MIN", path, int32_min, 8, 8, false, QORVEL_RUN_BAD_ARGUMENT, nullptr},
        {"label into NULL of SIZE_MAX bytes", label, 0, 0, size_max, true, QORVEL_RUN_BAD_ARGUMENT, nullptr},
        {"labels into NULL of SIZE_MAX bytes", labels, 0, 0, size_max, true, QORVEL_RUN_BAD_ARGUMENT, nullptr},
        {"title into one byte", title, 0, 1, 1, false, QORVEL_RUN_OK, ""},
        {"title cut to four characters", title, 0, 5, 5, false, QORVEL_RUN_OK, "Samp"},
        {"labels one byte short", labels, 0, 7, 7, false, QORVEL_RUN_BUFFER_TOO_SMALL, nullptr},
        {"labels exactly", labels, 0, 8, 8, false, QORVEL_RUN_OK, "1\0" "2\0" "3\0" "4"},
        {"names one byte short", names, 0, 5, 5, false, QORVEL_RUN_BUFFER_TOO_SMALL, nullptr},
        {"names into a buffer of no bytes", names, 0, 0, 0, false, QORVEL_RUN_BUFFER_TOO_SMALL, nullptr},
        {"label into a buffer of no bytes", label, 0, 0, 0, false, QORVEL_RUN_OK, nullptr},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.why);
        guarded_array<char> buffer(c.buffer);
        guarded_array<std::size_t> length(1);
        // Each case is called once with a length out-parameter and once with NULL; the status must
        // be the same both times.
        EXPECT_EQ(c.get(run, c.index, c.null_buffer ? nullptr : buffer.data(), c.claimed, length.data()), c.status);
        EXPECT_EQ(c.get(run, c.index, c.null_buffer ? nullptr : buffer.data(), c.claimed, nullptr), c.status);
        EXPECT_TRUE(buffer.guards_intact() && length.guards_intact());
        if (c.text == nullptr) {
            EXPECT_TRUE(buffer.untouched());
        } else {
            const std::vector<char> got = buffer.values();
            // Compares every byte of the buffer with the first buffer - 1 characters of the text
            // plus a NUL; the count keeps the labels' embedded NULs, and for a one-byte buffer the
            // result is a lone NUL.
            EXPECT_EQ(std::string(got.begin(), got.end()), std::string(c.text, c.buffer - 1) + '\0');
        }
    }
    char text[8];
    std::size_t length = 0;
    for (const getter get : {label, name, path, labels, names, title})
        EXPECT_EQ(get(nullptr, 1, text, sizeof text, &length), QORVEL_RUN_BAD_ARGUMENT);
}

TEST(run_hostile_arguments, times_windows_and_the_rest) {
    open_fixture f;
    ASSERT_TRUE(f.run);
    qorvel_run* run = f.run.get();
    struct times_case {
        const char* why;
        std::int64_t first, count;
        bool null_seconds;
        std::int32_t status;
    } const times[] = {
        {"count -1", 0, -1, false, QORVEL_RUN_BAD_ARGUMENT},
        {"count INT64_MIN", 0, int64_min, false, QORVEL_RUN_BAD_ARGUMENT},
        {"NULL array, one step", 0, 1, true, QORVEL_RUN_BAD_ARGUMENT},
        {"NULL array, no steps", 0, 0, true, QORVEL_RUN_OK},
        {"from INT64_MAX", int64_max, 3, false, QORVEL_RUN_OK},
        {"from INT64_MIN", int64_min, 3, false, QORVEL_RUN_OK},
        {"from before the run", -3, 3, false, QORVEL_RUN_OK},
    };
    for (const times_case& c : times) {
        SCOPED_TRACE(c.why);
        // Three doubles, the largest count any case asks for, so a longer write lands in a guard.
        guarded_array<double> seconds(3);
        EXPECT_EQ(qorvel_run_step_times(run, c.first, c.count, c.null_seconds ? nullptr : seconds.data()), c.status);
        EXPECT_TRUE(seconds.guards_intact());
        // A refused call, or a call for no steps, writes nothing.
        if (c.status != QORVEL_RUN_OK || c.count == 0) {
            EXPECT_TRUE(seconds.untouched());
            continue;
        }
        // Step n lies at (n - 1) x 60 s, saved step i at n = 1 + 5 i.
        for (std::int64_t i = 0; i < c.count; ++i) {
            // The index is built in double, so INT64_MAX + i cannot overflow; the expected seconds
            // are a double product that the call must match exactly, e.g. from -3 the times are
            // -900, -600 and -300.
            const double index = static_cast<double>(c.first) + static_cast<double>(i);
            EXPECT_EQ(seconds.values()[static_cast<std::size_t>(i)], index * 5.0 * 60.0);
        }
    }

    const float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Float limits, reversed and infinite ends, and a window of denormal width; each must succeed
    // with a window that lies inside the 6 saved steps or is empty.
    const float ends[][2] = {{-inf, inf}, {inf, -inf}, {-big, big}, {big, big}, {-big, -big}, {tiny, -tiny}, {inf, inf}};
    for (const auto& e : ends) {
        SCOPED_TRACE(std::to_string(e[0]) + " .. " + std::to_string(e[1]));
        guarded_array<std::int64_t> window(2);
        ASSERT_EQ(qorvel_run_window(run, e[0], e[1], window.data(), window.data() + 1), QORVEL_RUN_OK);
        EXPECT_TRUE(window.guards_intact());
        const std::int64_t first = window.data()[0], count = window.data()[1];
        EXPECT_GE(count, 0);
        if (count > 0) {
            EXPECT_TRUE(first >= 0 && first + count <= saved_steps) << first << " + " << count;
        }
    }
    // Both rules of the time window and the nearest step, on hours no run reaches.
    const double dinf = std::numeric_limits<double>::infinity(), dbig = std::numeric_limits<double>::max();
    const double dtiny = std::numeric_limits<double>::denorm_min(), dnan = std::numeric_limits<double>::quiet_NaN();
    // Infinite, largest, denormal and NaN hours, and 9.2e18, just under 2^63, paired every way
    // under both window rules.
    const double hours[] = {-dinf, dinf, -dbig, dbig, dtiny, -dtiny, dnan, 1e300, -1e300, 9.2e18};
    for (const double start : hours)
        for (const double end : hours)
            for (const std::int32_t rule : {QORVEL_RUN_WINDOW_EXACT, QORVEL_RUN_WINDOW_LEGACY}) {
                SCOPED_TRACE(std::to_string(start) + " .. " + std::to_string(end) + " rule " + std::to_string(rule));
                guarded_array<std::int64_t> window(2);
                // Every one of the 200 calls must succeed; only the window's bounds are checked.
                ASSERT_EQ(qorvel_run_time_window(run, start, end, rule, window.data(), window.data() + 1), QORVEL_RUN_OK);
                EXPECT_TRUE(window.guards_intact());
                const std::int64_t first = window.data()[0], count = window.data()[1];
                EXPECT_GE(count, 0);
                if (count > 0) {
                    EXPECT_TRUE(first >= 0 && first + count <= saved_steps) << first << " + " << count;
                }
            }
    for (const double at : hours) {
        std::int64_t step = -9;
        const std::int32_t status = qorvel_run_nearest_step(run, at, &step);
        // A nearest step is either in the run, or refused with the step left at -9, as a bad
        // selection unless the hour is NaN.
        EXPECT_TRUE(status == QORVEL_RUN_OK ? step >= 0 && step < saved_steps
                                            : step == -9 && (status == QORVEL_RUN_BAD_SELECTION || std::isnan(at)))
            << at << ": status " << status << ", step " << step;
    }

    std::int64_t first = 0;
    // A window needs both out-parameters; one NULL pointer is enough to refuse it.
    EXPECT_EQ(qorvel_run_window(run, 0.0f, 1.0f, nullptr, &first), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_window(nullptr, 0.0f, 1.0f, &first, &first), QORVEL_RUN_BAD_ARGUMENT);

    qorvel_run_error error;
    EXPECT_EQ(qorvel_run_last_error(run, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_last_error(nullptr, &error), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_describe(nullptr, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    // With no handle, the byte count is 0 rather than a refusal.
    EXPECT_EQ(qorvel_run_bytes_read(nullptr), 0u);
    // On a live handle, refresh accepts NULL for both the step count and the record.
    EXPECT_EQ(qorvel_run_refresh(run, nullptr, nullptr), QORVEL_RUN_OK);
    qorvel_run_close(nullptr);
    // Codes outside the set the library names, both int32 ends among them, all read back as the
    // same text.
    for (const std::int32_t status : {int32_min, -1, 14, int32_max})
        EXPECT_STREQ(qorvel_run_status_text(status), "unknown status");
}

}  // namespace
