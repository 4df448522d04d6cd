// Every reader over every fixture cut at every byte, served from memory.
//
// The routines' own tests say which record each reader fails at; this one
// holds every cut to what any reader promises, so a new way of reading
// cannot slip past: the status is 0 or "past the end"; success gives the
// outputs of the whole file, and every longer cut succeeds too; a failure
// logs three lines naming a record that does not lie wholly within the cut;
// each 4-byte piece of an output is either as the caller left it or as the
// whole file gives it (a failing whole-step read may leave its slot
// unspecified); what a cut reads, a longer cut reads too; nothing is written
// outside the outputs and no file stays open.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "expected_log.h"
#include "header_calls.h"
#include "memory_file_system.h"
#include "qorvel_results.h"
#include "run_files.h"

namespace {

using namespace qorvel::testing;

// The host's output buffers of one call, each between guard bytes, all
// starting as a canary.
class host_outputs {
public:
    explicit host_outputs(const std::vector<std::size_t>& sizes) {
        for (std::size_t size : sizes) {
            buffers_.emplace_back(size + 2 * guard, guard_byte);
            std::memset(buffers_.back().data() + guard, canary_byte, size);
            sizes_.push_back(size);
        }
    }
    unsigned char* operator[](std::size_t i) { return buffers_[i].data() + guard; }
    template <class T>
    T* as(std::size_t i) {
        return reinterpret_cast<T*>((*this)[i]);
    }
    std::int32_t status = -7;

    bool guards_intact() const {
        for (std::size_t b = 0; b < buffers_.size(); ++b)
            for (std::size_t i = 0; i < guard; ++i)
                if (buffers_[b][i] != guard_byte || buffers_[b][guard + sizes_[b] + i] != guard_byte) return false;
        return true;
    }
    // The outputs one after another, without guards.
    bytes contents() const {
        bytes all;
        for (std::size_t b = 0; b < buffers_.size(); ++b)
            all.insert(all.end(), buffers_[b].begin() + guard, buffers_[b].begin() + guard + sizes_[b]);
        return all;
    }

private:
    static constexpr std::size_t guard = 32;
    static constexpr unsigned char guard_byte = 0xA5, canary_byte = 0xC3;
    std::vector<bytes> buffers_;
    std::vector<std::size_t> sizes_;
};

struct reader_case {
    const char* why;
    std::string name;
    bytes file;
    std::int64_t record_bytes;
    std::vector<std::size_t> output_sizes;
    std::function<void(const std::string& name_argument, host_outputs& out)> call;
    // Bytes per value slot when each step is one whole-block read into the
    // value array (output 0): a failing read may leave that slot anything.
    std::size_t whole_step_slot_bytes = 0;
};

struct outcome {
    std::int32_t status;
    bytes outputs;
    std::string log;
    bool log_written;
};

long long calls_made = 0;

outcome run(const reader_case& c, const bytes* file) {
    ++calls_made;
    memory_file_system files;
    if (file != nullptr) files.add(c.name, *file);
    host_outputs out(c.output_sizes);
    c.call(name_argument(c.name), out);
    EXPECT_TRUE(out.guards_intact()) << "written outside the outputs";
    EXPECT_EQ(files.open_handles(), 0) << "a file stayed open";
    return {out.status, out.contents(), files.log(), files.log_written()};
}

// The record number of a failure report, after checking that the report is
// three lines about a past-the-end read of `name`; -1 when it is not.
long long logged_record(const std::string& log, const std::string& name) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (start != log.size() || lines.size() != 3 || lines[2].size() != 24) return -1;
    const long long record = std::stoll(lines[2].substr(14));
    return lines == expected_log(name, QORVEL_STATUS_READ_PAST_END, record) ? record : -1;
}

void sweep(const reader_case& c) {
    SCOPED_TRACE(c.why);
    const outcome before = run(c, nullptr);  // a failed open: what the caller's outputs look like untouched
    ASSERT_EQ(before.status, QORVEL_STATUS_OPEN_NOT_FOUND);
    const outcome whole = run(c, &c.file);
    ASSERT_EQ(whole.status, 0);

    const std::size_t pieces = whole.outputs.size() / 4;
    std::vector<bool> read_before(pieces, false);
    bool succeeded_before = false;
    for (std::size_t length = 0; length <= c.file.size(); ++length) {
        SCOPED_TRACE("file cut to " + std::to_string(length) + " bytes");
        const bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length));
        const outcome got = run(c, &cut);
        if (got.status == 0) {
            ASSERT_EQ(got.outputs, whole.outputs);
            ASSERT_FALSE(got.log_written);
            succeeded_before = true;
            continue;
        }
        ASSERT_FALSE(succeeded_before) << "a longer cut fails where a shorter one succeeded";
        ASSERT_EQ(got.status, QORVEL_STATUS_READ_PAST_END);
        const long long record = logged_record(got.log, c.name);
        ASSERT_GE(record, 1) << got.log;
        ASSERT_GT(record * c.record_bytes, static_cast<long long>(length)) << "the logged record is in the file";

        std::size_t unspecified_from = pieces, unspecified_to = pieces;
        if (c.whole_step_slot_bytes > 0) {
            // Whole-step reads: record t + 1 fills slot t + 1 (window from 0, stride 1).
            unspecified_from = static_cast<std::size_t>(record - 1) * c.whole_step_slot_bytes / 4;
            unspecified_to = unspecified_from + c.whole_step_slot_bytes / 4;
        }
        for (std::size_t p = 0; p < pieces; ++p) {
            const unsigned char* now = got.outputs.data() + 4 * p;
            const bool as_before = std::memcmp(now, before.outputs.data() + 4 * p, 4) == 0;
            const bool as_whole = std::memcmp(now, whole.outputs.data() + 4 * p, 4) == 0;
            if (p >= unspecified_from && p < unspecified_to) continue;
            ASSERT_TRUE(as_before || as_whole) << "output bytes " << 4 * p << "-" << 4 * p + 3
                                               << " hold neither the caller's nor the file's value";
            const bool read = as_whole && !as_before;
            ASSERT_TRUE(read || !read_before[p]) << "output bytes " << 4 * p << " read by a shorter cut only";
            read_before[p] = read;
        }
    }
    EXPECT_TRUE(succeeded_before) << "the whole file never succeeded";
}

// --- the readers, as a host calls them ---------------------------------------

void header_query(const std::string& name, host_outputs& out, qorvel_flag32 combined, bool preset_probe) {
    (preset_probe ? DUMMY_STRING : PROCESS_ZZL)(
        name.data(), out.as<char>(0), out.as<std::int32_t>(1), out.as<std::int32_t>(2), out.as<float>(3),
        out.as<std::int32_t>(4), out.as<std::int32_t>(5), out.as<float>(6), &combined, out.as<std::int32_t>(7),
        out.as<std::int32_t>(8), &out.status);
}
const std::vector<std::size_t> header_outputs_sizes = {128, 4, 4, 4, 4, 4, 4, 4, 20};

reader_case header_case(const char* why, const std::string& name, const bytes& file, qorvel_flag32 combined,
                        bool preset_probe) {
    const std::int64_t record_bytes = name.back() == 'l' ? 128 : 4;
    return {why, name, file, record_bytes, header_outputs_sizes,
            [=](const std::string& n, host_outputs& out) { header_query(n, out, combined, preset_probe); }};
}

reader_case labels_case(const char* why, const std::string& name, const bytes& file, std::int32_t count,
                        std::int32_t d) {
    const std::int64_t record_bytes = name.back() == 'l' ? 128 : 4;
    return {why, name, file, record_bytes, {12 * static_cast<std::size_t>(count)},
            [=](const std::string& n, host_outputs& out) {
                PROCESS_LABELS(n.data(), &count, out.as<char>(0), &d, &out.status);
            }};
}

reader_case names_case(const char* why, const std::string& name, const bytes& file, std::int32_t count) {
    const std::int64_t record_bytes = name.back() == 'l' ? 128 : 4;
    return {why, name, file, record_bytes, {32 * static_cast<std::size_t>(count)},
            [=](const std::string& n, host_outputs& out) {
                const qorvel_flag32 combined = -1;
                PROCESS_VARS(n.data(), &count, out.as<char>(0), &combined, &out.status);
            }};
}

reader_case results_case(const char* why, const std::string& name, const bytes& file, qorvel_flag32 combined,
                         std::int32_t selected, std::int32_t nodes, std::int32_t variables, std::int32_t steps) {
    const std::size_t series = static_cast<std::size_t>(nodes) * static_cast<std::size_t>(variables);
    const bool whole_steps = !combined && selected <= 0 && series > 1;
    std::int64_t record_bytes = 4;
    if (!combined && selected <= 0 && series > 1) record_bytes = static_cast<std::int64_t>(series) * 4;
    if (!combined && selected > 0 && variables > 1) record_bytes = variables * 4;
    reader_case c{why, name, file, record_bytes, {4 * series * static_cast<std::size_t>(steps), 4 * series,
                                                  4 * series, 4 * series, 4 * series},
                  [=](const std::string& n, host_outputs& out) {
                      const std::int32_t span = steps - 1, stride = 1, window[2] = {0, steps - 1};
                      PROCESS_ZZN(n.data(), &selected, &nodes, &combined, &variables, &span, &stride,
                                  out.as<float>(0), out.as<float>(1), out.as<float>(2), out.as<std::int32_t>(3),
                                  out.as<std::int32_t>(4), &out.status, window);
                  }};
    if (whole_steps) c.whole_step_slot_bytes = 4 * series;
    return c;
}

std::vector<std::string> labels_of(int count) {
    std::vector<std::string> labels;
    for (int i = 1; i <= count; ++i) labels.push_back("Node " + std::to_string(i) + "abcdefg");
    return labels;
}

TEST(truncation_sweep, every_reader_at_every_cut) {
    run_header twelve = sample_header();
    twelve.node_count = 13;
    twelve.label_length = 12;
    run_header eight = twelve;
    eight.label_length = 8;
    const bytes zzl12 = classic_zzl(twelve, labels_of(13));  // two label records, the second cut short of labels
    const bytes zzl8 = classic_zzl(eight, labels_of(13));

    run_header combined = sample_header();
    combined.node_count = 3;
    combined.variable_count = 2;
    const bytes dat = combined_file(combined, {"Flow", "Water level"}, 4);
    // Read in 128-byte records, the names end in record 35 (8f + 19, f = 2).
    bytes dat_records = dat;
    for (std::size_t i = dat.size(); i < 35 * 128; ++i) dat_records.push_back(static_cast<unsigned char>(i % 251));
    const bytes zzn = classic_zzn(3, 2, 4);

    const reader_case cases[] = {
        header_case("header query, classic, 128-byte records", "run.zzl", zzl12, 0, false),
        header_case("header query, classic, 4-byte words", "run.hdr", zzl12, 0, false),
        header_case("preset header probe, classic, 4-byte words", "run.hdr", zzl12, 0, true),
        header_case("header query, combined", "run.dat", dat, -1, false),
        header_case("preset header probe, combined, 128-byte records", "run.datl", dat_records, -1, true),
        labels_case("labels of 12, 128-byte records", "run.zzl", zzl12, 13, 12),
        labels_case("labels of 12, 4-byte words", "run.hdr", zzl12, 13, 12),
        labels_case("labels of 8, 128-byte records", "run.zzl", zzl8, 13, 8),
        labels_case("labels of 8, 4-byte words", "run.hdr", zzl8, 13, 8),
        names_case("variable names, 4-byte words", "run.dat", dat, 2),
        names_case("variable names, 128-byte records", "run.datl", dat_records, 2),
        results_case("results, classic, all nodes", "run.zzn", zzn, 0, 0, 3, 2, 4),
        results_case("results, classic, node 2", "run.zzn", zzn, 0, 2, 3, 2, 4),
        results_case("results, classic, node 3 of one variable (six-word node blocks)", "run.zzn",
                     classic_zzn(3, 6, 4), 0, 3, 3, 1, 4),
        results_case("results, combined, all nodes", "run.dat", dat, -1, 0, 3, 2, 4),
        results_case("results, combined, node 3", "run.dat", dat, -1, 3, 3, 2, 4),
    };
    for (const reader_case& c : cases) sweep(c);
    std::printf("truncation sweep: %zu reader cases, %lld calls\n", std::size(cases), calls_made);
}

}  // namespace
