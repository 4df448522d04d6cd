// run_fuzzer.cpp - a run handle over arbitrary file bytes: open, describe,
// texts, times, window, read, envelope, statistics, events and refresh.
//
// Tail bytes (u: unsigned, s: signed):
//   0: options: bit 0 a classic pair (else one combined file); bits 1-3
//      fail the Nth positioned read from open on (0: none); bit 4 fail the
//      Nth open (bits 1-3 again, 0 taken as 1); bit 5 cut the results file
//      after open to the length of byte 13's share; bit 6 open the pair by
//      its results file;
//   1, 2: u16, where the body splits into the ZZL and ZZN files (classic);
//   3: node list: s3 / 16 entries (-8..7, negative: NULL, all nodes);
//   4: node entries: ((u4 + 13 i) mod (NN + 2)) - 1, so -1 and NN occur;
//   5, 6: variable list and entries, the same way;
//   7: first step s7; 8: step count s8 / 4 (-32..31); 9: stride s9 / 16 (-8..7);
//   10: the value capacity: the selection's floats + s10 / 32 (-4..3);
//   11: text buffer size u11 mod 48;
//   12: window ends in hours: s12 / 8 and (s12 mod 16) / 2 + s12 / 8;
//   13: the share of the results file left by a cut after open, u13 / 255.
// Checks: no write outside a caller's array (guard bands), no file left
// open, only documented statuses, a filled record on every failure, the
// description within the contract. Without injected failures every status
// is predicted from the file and the arguments, a successful read equals the
// file's bytes where the description places them, an envelope the plain
// rule over those values, statistics whose extremes are the envelope's and
// whose event counts are the events listed, and a refused read, envelope,
// statistics or events call writes nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_file_system.h"
#include "qorvel_run.h"

using qorvel::fuzzing::guarded_buffer;

namespace {

// The number of control bytes at the input's end, indexed 0 through 13 by in.byte; it must stay
// one past the highest index read, byte 13 for the cut share.
constexpr std::size_t tail_bytes = 14;
// Selections with more series than this, or more values over all steps, are skipped; for example
// 300 nodes by 300 variables gives 90000 series and skips both exercises.
constexpr std::int64_t element_cap = std::int64_t{1} << 16;  // floats of a read a harness hands over
constexpr unsigned char canary = 0xA5;  // the guard bands' byte: guarded_buffer fills all with it

// Reads a tail byte as two's complement, so 0xF0 gives -16 and s8 / 16 then gives -1; the tail's
// signed fields all come through here.
std::int8_t s8(const qorvel::fuzzing::fuzz_input& in, std::size_t i) { return static_cast<std::int8_t>(in.byte(i)); }

// A guarded array whose elements start as the guards' byte.
struct array {
    // Every byte, including the elements proper, starts as the canary, so untouched() can later
    // prove a refused call wrote nothing.
    explicit array(std::size_t bytes) : raw(bytes, canary) {}
    unsigned char* data() { return raw.data(); }
    // Views the bytes as T elements; callers size arrays in bytes, 4 per float and 8 per int64 or
    // double, and pass counts in elements.
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(raw.data());
    }
    // Scans only the array proper; guards_intact on raw covers the bands around it, and both
    // checks are made after each call.
    bool untouched() {
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (raw.data()[i] != canary) return false;
        return true;
    }
    guarded_buffer raw;
};

// The contract of every failing call: a status in the range above OK up to REPLACED, the same
// status echoed in the record, a non-empty message with its terminator inside the array, and a
// record number of -1 or at least 1, never 0.
void check_failure_record(std::int32_t status, const qorvel_run_error& error) {
    QORVEL_FUZZ_CHECK(status > QORVEL_RUN_OK && status <= QORVEL_RUN_REPLACED);
    QORVEL_FUZZ_CHECK(error.status == status);
    QORVEL_FUZZ_CHECK(error.message[0] != '\0');
    QORVEL_FUZZ_CHECK(std::memchr(error.message, '\0', sizeof error.message) != nullptr);
    QORVEL_FUZZ_CHECK(error.record == -1 || error.record >= 1);
}

// Builds count_byte / 16 entries, none for a negative byte; entry i is ((seed + 13 i) mod (count +
// 2)) - 1, so with seed 4 and 3 nodes the first entry is 4 mod 5 - 1 = 3, one past the last node.
// The arithmetic is in 64 bits so count + 2 cannot overflow.
std::vector<std::int32_t> list_of(std::int8_t count_byte, std::uint8_t seed, std::int32_t count) {
    std::vector<std::int32_t> list;
    for (std::int32_t i = 0; i < count_byte / 16; ++i)
        list.push_back(static_cast<std::int32_t>((seed + 13 * static_cast<std::int64_t>(i)) % (std::int64_t{count} + 2)) - 1);
    return list;
}

// No bounds check: the caller must know at + 4 lies within the file, which holds only for
// selections predicted OK on a file not cut after open.
float float_at(const std::vector<unsigned char>& file, std::uint64_t at) {
    float x;
    std::memcpy(&x, file.data() + at, 4);
    return x;
}

// What the checks need after open: the description as copied out, the results file's bytes, the
// offset where step blocks start and whether statuses can be predicted.
struct run_state {
    qorvel_run_info info;
    // Points into the memory file system's own vector, so a cut after open is seen here too; it
    // lives as long as the files object.
    const std::vector<unsigned char>* results;
    std::uint64_t origin;
    bool predictable;  // no injected failure, no cut after open
};

// What check_selection must say, in its order; OK when it passes.
std::int32_t predicted_selection_status(const run_state& r, const qorvel_run_selection& s) {
    // A NULL list means all nodes and is never checked; list entries are checked before any
    // argument check, so a bad node wins over a zero stride.
    for (std::int32_t k = 0; s.nodes != nullptr && k < s.node_count; ++k)
        if (s.nodes[k] < 0 || s.nodes[k] >= r.info.node_count) return QORVEL_RUN_BAD_SELECTION;
    for (std::int32_t k = 0; s.variables != nullptr && k < s.variable_count; ++k)
        if (s.variables[k] < 0 || s.variables[k] >= r.info.variable_count) return QORVEL_RUN_BAD_SELECTION;
    // Only after both lists pass: a negative count or a zero stride is an argument error.
    if (s.step_count < 0 || s.step_stride == 0) return QORVEL_RUN_BAD_ARGUMENT;
    // A zero count passes whatever first_step is, even a negative one.
    if (s.step_count == 0) return QORVEL_RUN_OK;
    const std::int64_t last = s.first_step + (s.step_count - 1) * s.step_stride;  // small by construction
    // Checks the lower end whichever way the stride runs: first 2, count 3, stride -2 gives last
    // -2 and BAD_SELECTION, which takes precedence over a step past the file's end.
    if (std::min(s.first_step, last) < 0) return QORVEL_RUN_BAD_SELECTION;
    if (std::max(s.first_step, last) >= r.info.step_count) return QORVEL_RUN_STEP_NOT_IN_FILE;
    return QORVEL_RUN_OK;
}

// The file's layout as the description implies: word index = step × N × V + node × V + variable,
// at origin + 4 × word. With 3 nodes and 2 variables, step 1, node 2, variable 1 is word 6 + 4 + 1
// = 11, byte origin + 44. Output is step-major, variable fastest, and assumes a selection
// predicted OK.
std::vector<float> plain_read(const run_state& r, const qorvel_run_selection& s) {
    std::vector<float> out;
    const std::int32_t nodes = s.nodes != nullptr ? s.node_count : r.info.node_count;
    const std::int32_t variables = s.variables != nullptr ? s.variable_count : r.info.variable_count;
    for (std::int64_t i = 0; i < s.step_count; ++i)
        for (std::int32_t j = 0; j < nodes; ++j)
            for (std::int32_t v = 0; v < variables; ++v) {
                const std::uint64_t word =
                    static_cast<std::uint64_t>(s.first_step + i * s.step_stride) * r.info.node_count * r.info.variable_count +
                    static_cast<std::uint64_t>(s.nodes != nullptr ? s.nodes[j] : j) * r.info.variable_count +
                    static_cast<std::uint64_t>(s.variables != nullptr ? s.variables[v] : v);
                out.push_back(float_at(*r.results, r.origin + 4 * word));
            }
    return out;
}

void exercise_read(qorvel_run* run, const run_state& r, const qorvel_run_selection& s, std::int8_t slack) {
    const std::int64_t nodes = s.nodes != nullptr ? s.node_count : r.info.node_count;
    const std::int64_t variables = s.variables != nullptr ? s.variable_count : r.info.variable_count;
    const std::int64_t series = nodes * variables;
    // A negative count sizes as zero steps; the call itself is still made with the negative count.
    const std::int64_t steps = std::max<std::int64_t>(s.step_count, 0);
    if (series > element_cap || series * steps > element_cap) return;  // more than a host would hand over
    const std::int32_t predicted = predicted_selection_status(r, s);

    const std::int64_t needed = series * steps;
    // slack / 32 runs -4..3, so the buffer is short by up to 4 floats or has up to 3 spare; needed
    // 6 with slack -100 gives capacity 3 and BUFFER_TOO_SMALL for a valid selection.
    const std::int64_t capacity = std::max<std::int64_t>(0, needed + slack / 32);
    array values(4 * static_cast<std::size_t>(capacity));
    qorvel_run_error error;
    const std::int32_t status =
        qorvel_run_read(run, &s, values.as<float>(), static_cast<std::size_t>(capacity), &error);
    QORVEL_FUZZ_CHECK(values.raw.guards_intact());
    if (status != QORVEL_RUN_OK) check_failure_record(status, error);
    if (r.predictable) {
        std::int32_t expected = predicted;
        // The capacity check comes only after the selection passes, so a bad selection reports its
        // own status even with a short buffer.
        if (expected == QORVEL_RUN_OK && capacity < needed) expected = QORVEL_RUN_BUFFER_TOO_SMALL;
        QORVEL_FUZZ_CHECK(status == expected);
        if (status == QORVEL_RUN_OK && needed > 0) {
            const std::vector<float> plain = plain_read(r, s);
            // Compares bytes, not floats, so NaN payloads and signed zeros must match the file
            // exactly.
            QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(values.data(), plain.data(), 4 * plain.size()));
        }
    }
    // A selection predicted bad, or a failure other than a read failure or a step past the
    // (possibly cut) file, must leave every element unwritten; those two statuses are allowed to
    // follow a partial write.
    if (predicted != QORVEL_RUN_OK || (status != QORVEL_RUN_OK && status != QORVEL_RUN_READ_FAILED &&
                                       status != QORVEL_RUN_STEP_NOT_IN_FILE))
        QORVEL_FUZZ_CHECK(values.untouched());

    array maxima(4 * static_cast<std::size_t>(series)), minima(4 * static_cast<std::size_t>(series));
    array max_steps(8 * static_cast<std::size_t>(series)), min_steps(8 * static_cast<std::size_t>(series));
    // Bit 0 of the slack byte passes NULL for the maximum steps and the minima, checking the call
    // accepts absent outputs.
    const bool some = (slack & 1) != 0;  // leave two of the outputs out
    const std::int32_t envelope = qorvel_run_envelope(run, &s, maxima.as<float>(), some ? nullptr : max_steps.as<std::int64_t>(),
                                                      some ? nullptr : minima.as<float>(), min_steps.as<std::int64_t>(), &error);
    QORVEL_FUZZ_CHECK(maxima.raw.guards_intact() && minima.raw.guards_intact() && max_steps.raw.guards_intact() &&
                      min_steps.raw.guards_intact());
    if (envelope != QORVEL_RUN_OK) {
        check_failure_record(envelope, error);
        // A refused envelope leaves all four arrays as they were, including those passed as NULL.
        QORVEL_FUZZ_CHECK(maxima.untouched() && minima.untouched() && max_steps.untouched() && min_steps.untouched());
    }
    // Outputs left out stay untouched even when the call succeeds.
    if (some) QORVEL_FUZZ_CHECK(max_steps.untouched() && minima.untouched());
    if (!r.predictable) return;
    // The envelope takes no capacity, so its status is the selection's alone.
    QORVEL_FUZZ_CHECK(envelope == predicted);
    if (envelope != QORVEL_RUN_OK || series == 0) return;
    const std::vector<float> plain = plain_read(r, s);
    for (std::int64_t k = 0; k < series; ++k) {
        float high = -std::numeric_limits<float>::infinity();
        float low = std::numeric_limits<float>::infinity();
        std::int64_t high_step = s.first_step, low_step = s.first_step;
        bool valued = false;
        for (std::int64_t i = 0; i < steps; ++i) {
            // plain is step-major, so series k at step i sits at i × series + k.
            const float x = plain[static_cast<std::size_t>(i * series + k)];
            // x == x is false only for NaN; NaN compares false below as well, so it never becomes
            // an extreme.
            if (x == x) valued = true;
            // The strict comparison keeps the first step that reaches an extreme; if every value
            // is -infinity the maximum stays -infinity at first_step, the initial choice.
            if (x > high) high = x, high_step = s.first_step + i * s.step_stride;
            if (x < low) low = x, low_step = s.first_step + i * s.step_stride;
        }
        if (!valued) {
            // No value, no extreme: NaN at step -1.
            high = low = std::numeric_limits<float>::quiet_NaN();
            high_step = low_step = -1;
        }
        // The maxima and the minimum steps are always passed, so they are checked in both modes.
        QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(maxima.as<float>() + k, &high, 4));
        QORVEL_FUZZ_CHECK(min_steps.as<std::int64_t>()[k] == low_step);
        if (!some) {
            QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(minima.as<float>() + k, &low, 4));
            QORVEL_FUZZ_CHECK(max_steps.as<std::int64_t>()[k] == high_step);
        }
    }
}

// Statistics and events of the selection, thresholds per variable from the
// slack byte (every third NaN: no threshold), into guarded arrays.
void exercise_statistics(qorvel_run* run, const run_state& r, const qorvel_run_selection& s, std::int8_t slack) {
    const std::int64_t nodes = s.nodes != nullptr ? s.node_count : r.info.node_count;
    const std::int64_t variables = s.variables != nullptr ? s.variable_count : r.info.variable_count;
    const std::int64_t series = nodes * variables;
    const std::int64_t steps = std::max<std::int64_t>(s.step_count, 0);
    if (series > element_cap || series * steps > element_cap) return;
    // One threshold more than the selected variables; with slack 40 the values run 5, 6, NaN, 8,
    // 9, NaN, ...
    std::vector<double> thresholds(static_cast<std::size_t>(variables) + 1);
    for (std::size_t v = 0; v < thresholds.size(); ++v)
        thresholds[v] = v % 3 == 2 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(slack) / 8 + v;
    // Bit 1 of the slack byte picks a separation of 600 or 0.
    const double separation = (slack & 2) != 0 ? 600.0 : 0.0;
    std::int32_t predicted = predicted_selection_status(r, s);
    // Statistics refuse a negative stride as BAD_SELECTION, but only once every read check has
    // passed.
    if (predicted == QORVEL_RUN_OK && s.step_stride < 0) predicted = QORVEL_RUN_BAD_SELECTION;

    // QORVEL_RUN_STAT_COUNT doubles per series; capacity is in doubles, 8 bytes each.
    const std::int64_t needed = series * QORVEL_RUN_STAT_COUNT;
    const std::int64_t capacity = std::max<std::int64_t>(0, needed + slack / 32);
    array stats(8 * static_cast<std::size_t>(capacity));
    qorvel_run_error error;
    const std::int32_t status =
        qorvel_run_statistics(run, &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds.data(), separation,
                              stats.as<double>(), static_cast<std::size_t>(capacity), &error);
    QORVEL_FUZZ_CHECK(stats.raw.guards_intact());
    if (status != QORVEL_RUN_OK) {
        check_failure_record(status, error);
        QORVEL_FUZZ_CHECK(stats.untouched());
    }
    std::int64_t counted = 0;
    if (status == QORVEL_RUN_OK && series > 0) {
        std::vector<float> maxima(static_cast<std::size_t>(series)), minima(static_cast<std::size_t>(series));
        std::vector<std::int64_t> max_steps(static_cast<std::size_t>(series)), min_steps(static_cast<std::size_t>(series));
        const std::int32_t envelope =
            qorvel_run_envelope(run, &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error);
        for (std::int64_t k = 0; envelope == QORVEL_RUN_OK && k < series; ++k) {
            const double* f = stats.as<double>() + k * QORVEL_RUN_STAT_COUNT;
            // The statistics' extremes, narrowed back to float, must match the envelope of the
            // same selection byte for byte, and their steps must match as doubles.
            const float max = static_cast<float>(f[QORVEL_RUN_STAT_MAX]), min = static_cast<float>(f[QORVEL_RUN_STAT_MIN]);
            QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(&max, &maxima[static_cast<std::size_t>(k)], 4));
            QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(&min, &minima[static_cast<std::size_t>(k)], 4));
            QORVEL_FUZZ_CHECK(f[QORVEL_RUN_STAT_MAX_STEP] == static_cast<double>(max_steps[static_cast<std::size_t>(k)]));
            QORVEL_FUZZ_CHECK(f[QORVEL_RUN_STAT_MIN_STEP] == static_cast<double>(min_steps[static_cast<std::size_t>(k)]));
            // Written as negations so a NaN volume passes; the positive volume is never below zero
            // and the negative never above.
            QORVEL_FUZZ_CHECK(!(f[QORVEL_RUN_STAT_VOLUME_POSITIVE] < 0) && !(f[QORVEL_RUN_STAT_VOLUME_NEGATIVE] > 0));
            // Sums the events each series reports, compared below with the event list's own count.
            if (f[QORVEL_RUN_STAT_EVENTS] > 0) counted += static_cast<std::int64_t>(f[QORVEL_RUN_STAT_EVENTS]);
        }
    }
    if (r.predictable) {
        std::int32_t expected = predicted;
        if (expected == QORVEL_RUN_OK && capacity < needed) expected = QORVEL_RUN_BUFFER_TOO_SMALL;
        QORVEL_FUZZ_CHECK(status == expected);
    }

    // The events: their count first, then into an array of about that many.
    std::int64_t count = -1;
    // A size query: no array and zero room, which must answer OK with no events or
    // BUFFER_TOO_SMALL with some.
    const std::int32_t asked =
        qorvel_run_events(run, &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds.data(), separation, nullptr, 0, &count,
                          &error);
    if (asked != QORVEL_RUN_OK && asked != QORVEL_RUN_BUFFER_TOO_SMALL) {
        check_failure_record(asked, error);
        return;
    }
    // OK exactly when there are no events.
    QORVEL_FUZZ_CHECK(count >= 0 && (asked == QORVEL_RUN_OK) == (count == 0));
    if (r.predictable && status == QORVEL_RUN_OK) QORVEL_FUZZ_CHECK(count == counted);
    // slack % 2 is -1, 0 or 1 in C++, so room is one short, exact or one spare; count 5 with slack
    // -3 gives room 4 and BUFFER_TOO_SMALL.
    const std::int64_t room = std::max<std::int64_t>(0, std::min<std::int64_t>(count, element_cap) + slack % 2);
    array events(8 * QORVEL_RUN_EVENT_COUNT * static_cast<std::size_t>(room));
    std::int64_t again = -1;
    const std::int32_t listed = qorvel_run_events(run, &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds.data(),
                                                  separation, room > 0 ? events.as<double>() : nullptr, room, &again, &error);
    QORVEL_FUZZ_CHECK(events.raw.guards_intact());
    if (listed != QORVEL_RUN_OK) {
        check_failure_record(listed, error);
        QORVEL_FUZZ_CHECK(events.untouched());
    }
    if (r.predictable) QORVEL_FUZZ_CHECK(listed == (room >= count ? QORVEL_RUN_OK : QORVEL_RUN_BUFFER_TOO_SMALL));
    // again is the count the listing call wrote; each event is compared with the one before it.
    for (std::int64_t e = 1; listed == QORVEL_RUN_OK && e < again; ++e) {
        // Series by series, in time order within each.
        const double* f = events.as<double>() + e * QORVEL_RUN_EVENT_COUNT;
        const double* before = f - QORVEL_RUN_EVENT_COUNT;
        const double at = f[QORVEL_RUN_EVENT_NODE] * variables + f[QORVEL_RUN_EVENT_VARIABLE];
        const double was = before[QORVEL_RUN_EVENT_NODE] * variables + before[QORVEL_RUN_EVENT_VARIABLE];
        // Keys series by node then variable; within one series an event starts no earlier than its
        // predecessor ends, so listed events never overlap.
        QORVEL_FUZZ_CHECK(at > was || (at == was && f[QORVEL_RUN_EVENT_START] >= before[QORVEL_RUN_EVENT_END]));
    }
}

template <typename getter>
void exercise_text(const getter& get, std::size_t size) {
    std::size_t length = 0;
    QORVEL_FUZZ_CHECK(get(nullptr, 0, &length) == QORVEL_RUN_OK);
    array buffer(size);
    std::size_t again = 0;
    const std::int32_t status = get(reinterpret_cast<char*>(buffer.data()), size, &again);
    QORVEL_FUZZ_CHECK(buffer.raw.guards_intact());
    QORVEL_FUZZ_CHECK(status == QORVEL_RUN_OK || status == QORVEL_RUN_BUFFER_TOO_SMALL);
    QORVEL_FUZZ_CHECK(again == length);
    if (status == QORVEL_RUN_BUFFER_TOO_SMALL) QORVEL_FUZZ_CHECK(length > size && buffer.untouched());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qorvel::fuzzing::fuzz_input in(data, size, tail_bytes);
    const std::uint8_t options = in.byte(0);
    const bool classic = (options & 1) != 0;
    const int fail_nth = (options >> 1) & 7;
    const bool fail_open = (options & 0x10) != 0;
    const bool cut_after_open = (options & 0x20) != 0;

    qorvel::testing::memory_file_system files;
    const std::vector<unsigned char>& body = in.file();
    std::string name = "run.bin", results_name = "run.bin";
    if (classic) {
        // A little-endian u16 from bytes 1 and 2, clamped to the body: bytes 0x10, 0x01 split at
        // 272.
        const std::size_t split = std::min<std::size_t>(body.size(), in.byte(1) | (std::size_t{in.byte(2)} << 8));
        files.add("run.zzl", std::vector<unsigned char>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(split)));
        files.add("run.zzn", std::vector<unsigned char>(body.begin() + static_cast<std::ptrdiff_t>(split), body.end()));
        name = (options & 0x40) != 0 ? "run.zzn" : "run.zzl";
        // In a pair the results always live in the ZZN file, whichever name is opened.
        results_name = "run.zzn";
    } else {
        files.add(name, body);
    }
    // Open and read failures exclusive: with bit 4 set, reads never fail and the count 0 is taken
    // as the first open.
    if (fail_open) files.fail_open(fail_nth == 0 ? 1 : fail_nth);
    else if (fail_nth != 0) files.fail_read(fail_nth);

    qorvel_run* run = nullptr;
    qorvel_run_error error;
    const std::int32_t opened = qorvel_run_open(name.c_str(), &run, &error);
    // A failed open leaves no run and no open handle; with nothing injected, only a bad header or
    // a truncated file may refuse it.
    if (opened != QORVEL_RUN_OK) {
        check_failure_record(opened, error);
        QORVEL_FUZZ_CHECK(run == nullptr);
        QORVEL_FUZZ_CHECK(files.open_handles() == 0);
        if (!fail_open && fail_nth == 0)
            QORVEL_FUZZ_CHECK(opened == QORVEL_RUN_BAD_HEADER || opened == QORVEL_RUN_TRUNCATED);
        return 0;
    }
    QORVEL_FUZZ_CHECK(run != nullptr && error.status == QORVEL_RUN_OK);

    run_state r{};
    // Describes into a guarded array to catch a write past the struct, then copies it out.
    array described(sizeof(qorvel_run_info));
    QORVEL_FUZZ_CHECK(qorvel_run_describe(run, described.as<qorvel_run_info>()) == QORVEL_RUN_OK);
    QORVEL_FUZZ_CHECK(described.raw.guards_intact());
    std::memcpy(&r.info, described.data(), sizeof r.info);
    const qorvel_run_info& info = r.info;
    // A refused partner leaves a classic name to be read as a combined file.
    QORVEL_FUZZ_CHECK(info.layout == (classic ? QORVEL_RUN_LAYOUT_CLASSIC : QORVEL_RUN_LAYOUT_COMBINED) ||
                      (classic && fail_open && info.layout == QORVEL_RUN_LAYOUT_COMBINED));
    const bool pair = info.layout == QORVEL_RUN_LAYOUT_CLASSIC;
    QORVEL_FUZZ_CHECK(info.node_count >= 1 && info.variable_count >= 1 && info.steps_per_save >= 1);
    QORVEL_FUZZ_CHECK(std::isfinite(info.time_step) && info.time_step > 0.0f);
    QORVEL_FUZZ_CHECK(info.announced_step_count >= 0 && info.generation == 0);
    // A combined file holds its own results, as does a classic name whose partner failed to open.
    if (!pair) results_name = name;
    r.results = &files.file(results_name);
    // The combined file's step blocks start after a header that grows by 32 bytes per variable; a
    // pair's results file has none.
    r.origin = pair ? 0 : 76 + 32 * static_cast<std::uint64_t>(info.variable_count);
    // Bytes of one step: 4 × N × V, so 10 nodes and 3 variables make 120.
    const std::uint64_t block = 4 * static_cast<std::uint64_t>(info.node_count) * static_cast<std::uint64_t>(info.variable_count);
    QORVEL_FUZZ_CHECK(block <= std::uint64_t{1} << 40);
    QORVEL_FUZZ_CHECK(info.results_file_bytes == r.results->size());
    // Only whole blocks count: 250 bytes past the origin with a 120-byte block give 2 steps, the
    // last 10 bytes ignored.
    QORVEL_FUZZ_CHECK(info.step_count ==
                      (r.results->size() <= r.origin ? 0 : static_cast<std::int64_t>((r.results->size() - r.origin) / block)));
    r.predictable = fail_nth == 0 && !fail_open;

    if (cut_after_open) {
        // Keeps size × u13 / 255 bytes of the file the run already has open: 255 keeps all, 0
        // empties it; afterwards statuses cannot be predicted.
        files.file(results_name).resize(r.results->size() * in.byte(13) / 255);
        r.predictable = false;
    }

    // Texts into a buffer of u11 mod 48 bytes.
    const std::size_t text_size = in.byte(11) % 48;
    exercise_text([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_title(run, b, n, l); }, text_size);
    exercise_text([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_names(run, b, n, l); }, text_size);
    // Node labels are skipped for runs with more nodes than the cap.
    if (info.node_count <= element_cap)
        exercise_text([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_labels(run, b, n, l); }, text_size);
    // The same rule as the list entries at i = 0, so -1 and node_count both occur and must be
    // refused.
    const std::int32_t node = static_cast<std::int32_t>(in.byte(4) % (std::int64_t{info.node_count} + 2)) - 1;
    const std::int32_t variable = static_cast<std::int32_t>(in.byte(6) % (std::int64_t{info.variable_count} + 2)) - 1;
    {
        array buffer(text_size);
        // A NULL length pointer must be accepted.
        const std::int32_t a = qorvel_run_node_label(run, node, reinterpret_cast<char*>(buffer.data()), text_size, nullptr);
        const std::int32_t b = qorvel_run_variable_name(run, variable, reinterpret_cast<char*>(buffer.data()), text_size, nullptr);
        QORVEL_FUZZ_CHECK(buffer.raw.guards_intact());
        QORVEL_FUZZ_CHECK(a == (node >= 0 && node < info.node_count ? QORVEL_RUN_OK : QORVEL_RUN_BAD_SELECTION));
        QORVEL_FUZZ_CHECK(b == (variable >= 0 && variable < info.variable_count ? QORVEL_RUN_OK : QORVEL_RUN_BAD_SELECTION));
    }

    // Times of the selected steps; a window.
    const std::int64_t first = s8(in, 7), count = s8(in, 8) / 4, stride = s8(in, 9) / 16;
    {
        array seconds(8 * static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        const std::int32_t status = qorvel_run_step_times(run, first, count, seconds.as<double>());
        QORVEL_FUZZ_CHECK(seconds.raw.guards_intact());
        // Any first step is accepted when the count is not negative, even one outside the file.
        QORVEL_FUZZ_CHECK(status == (count < 0 ? QORVEL_RUN_BAD_ARGUMENT : QORVEL_RUN_OK));
        if (count < 0) QORVEL_FUZZ_CHECK(seconds.untouched());
        array window(16);
        // Integer divisions: s12 = -20 gives start -2 and end -2 + (-4 / 2) = -4, so the end can
        // precede the start and the call must still succeed.
        const float start = static_cast<float>(s8(in, 12) / 8), end = start + static_cast<float>((s8(in, 12) % 16) / 2);
        QORVEL_FUZZ_CHECK(qorvel_run_window(run, start, end, window.as<std::int64_t>(), window.as<std::int64_t>() + 1) ==
                          QORVEL_RUN_OK);
        QORVEL_FUZZ_CHECK(window.raw.guards_intact());
        const std::int64_t window_count = window.as<std::int64_t>()[1];
        QORVEL_FUZZ_CHECK(window_count >= 0 && window_count <= info.step_count);
        if (window_count > 0)
            QORVEL_FUZZ_CHECK(window.as<std::int64_t>()[0] >= 0 &&
                              window.as<std::int64_t>()[0] + window_count <= info.step_count);
        // The exact window and the nearest step, from hours the tail picks.
        const double from = static_cast<double>(s8(in, 12)) / 4, to = from + static_cast<double>(s8(in, 7) % 64) / 8;
        array exact(16);
        QORVEL_FUZZ_CHECK(qorvel_run_time_window(run, from, to, QORVEL_RUN_WINDOW_EXACT, exact.as<std::int64_t>(),
                                                 exact.as<std::int64_t>() + 1) == QORVEL_RUN_OK);
        QORVEL_FUZZ_CHECK(exact.raw.guards_intact());
        const std::int64_t exact_first = exact.as<std::int64_t>()[0], exact_count = exact.as<std::int64_t>()[1];
        // An empty exact window reports first step 0.
        QORVEL_FUZZ_CHECK(exact_count >= 0 && (exact_count == 0 ? exact_first == 0
                                                                : exact_first >= 0 && exact_first + exact_count <= info.step_count));
        std::int64_t nearest = -1;
        // On refusal nearest must still hold -1.
        const std::int32_t nearest_status = qorvel_run_nearest_step(run, from, &nearest);
        QORVEL_FUZZ_CHECK(nearest_status == QORVEL_RUN_OK ? nearest >= 0 && nearest < info.step_count
                                                          : nearest_status == QORVEL_RUN_BAD_SELECTION && nearest == -1);
    }

    // The selection of the tail.
    const std::vector<std::int32_t> nodes = list_of(s8(in, 3), in.byte(4), info.node_count);
    const std::vector<std::int32_t> variables = list_of(s8(in, 5), in.byte(6), info.variable_count);
    qorvel_run_selection s{};
    // A negative count byte selects all; a count byte from 0 to 15 gives an explicit empty list.
    s.nodes = s8(in, 3) < 0 ? nullptr : nodes.data();
    s.node_count = static_cast<std::int32_t>(nodes.size());
    s.variables = s8(in, 5) < 0 ? nullptr : variables.data();
    s.variable_count = static_cast<std::int32_t>(variables.size());
    static const std::int32_t nothing = 0;
    // An empty vector's data() may be NULL, which would read as all; a static zero keeps the empty
    // selection explicit.
    if (s.nodes != nullptr && nodes.empty()) s.nodes = &nothing;
    if (s.variables != nullptr && variables.empty()) s.variables = &nothing;
    s.first_step = first;
    s.step_count = count;
    s.step_stride = stride;
    // Both exercises take the same slack byte, so capacities and the outputs left out agree.
    exercise_read(run, r, s, s8(in, 10));
    exercise_statistics(run, r, s, s8(in, 10));

    std::int64_t steps = -1;
    const std::int32_t refreshed = qorvel_run_refresh(run, &steps, &error);
    if (refreshed != QORVEL_RUN_OK) check_failure_record(refreshed, error);
    else QORVEL_FUZZ_CHECK(steps >= 0);
    // With nothing injected or cut, a refresh finds exactly the steps the description counted.
    if (r.predictable) QORVEL_FUZZ_CHECK(refreshed == QORVEL_RUN_OK && steps == info.step_count);

    qorvel_run_close(run);
    // Closing must release every handle, the pair's partner included.
    QORVEL_FUZZ_CHECK(files.open_handles() == 0);
    return 0;
}
