// Run handles over headers whose words are set to boundary values, one word
// at a time and the counts in pairs whose products overflow 32 and 64 bits.
//
// A header that open accepts must describe a run the handle can serve: the
// counts and time step within the contract, and every call a host makes
// with arrays sized from the description succeeds with the bytes the file
// holds where the description places them. A header that open refuses is
// refused as bad or cut short, with a record, and without a file left
// open. Whatever the header says, nothing is written outside the caller's
// arrays, and counts the file cannot hold are refused from the file's size
// alone, before any read or buffer is sized from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

constexpr std::uint32_t boundary_words[] = {
    0u,          0xFFFFFFFFu /* -1 */, 1u,          0x80000000u /* INT32_MIN */, 0x7FFFFFFFu /* INT32_MAX */,
    0x7FC00000u /* NaN */,            0x7F800000u /* +inf */,   0xFF800000u /* -inf */, 0x7F7FFFFFu /* FLT_MAX */,
    0x40000000u /* 2^30, or 2.0 */,   65536u,      12u,
};

// Past this many floats a host would not size an array for a call; it
// asks for less (one step) or skips the call.
constexpr std::int64_t largest_host_array = std::int64_t{1} << 20;

struct tally {
    long long files = 0, opened = 0, refused = 0, calls = 0, skipped = 0;
};

struct layout {
    const char* why;
    std::string header_name, results_name;
    bytes header_file, results_file;  // results_file empty: one combined file
    bool combined() const { return results_file.empty(); }
};

bool documented(std::int32_t status) { return status >= QORVEL_RUN_OK && status <= QORVEL_RUN_BUFFER_TOO_SMALL; }

// A text getter called as a host sizes it; the text is dropped.
template <typename getter>
void host_text(const getter& get, tally& t) {
    std::size_t length = 0;
    ASSERT_EQ(get(nullptr, 0, &length), QORVEL_RUN_OK);
    ++t.calls;
    if (length > static_cast<std::size_t>(largest_host_array)) {
        ++t.skipped;
        return;
    }
    guarded_array<char> buffer(length + 1);
    ASSERT_EQ(get(buffer.data(), buffer.size(), &length), QORVEL_RUN_OK);
    ++t.calls;
    ASSERT_TRUE(buffer.guards_intact());
}

// A read and an envelope of `s`, checked against the file's bytes where the
// description places the steps.
void host_read(qorvel_run* run, const qorvel_run_selection& s, const plain_results& plain, tally& t) {
    const std::vector<float> expected = plain.read(s);
    guarded_array<float> values(expected.size());
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_read(run, &s, values.data(), values.size(), &error), QORVEL_RUN_OK) << error.message;
    ++t.calls;
    ASSERT_TRUE(values.guards_intact());
    ASSERT_EQ(bits_of(values.values()), bits_of(expected));

    const std::size_t series = s.step_count > 0 ? expected.size() / static_cast<std::size_t>(s.step_count) : 0;
    guarded_array<float> maxima(series), minima(series);
    guarded_array<std::int64_t> max_steps(series), min_steps(series);
    ASSERT_EQ(qorvel_run_envelope(run, &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error),
              QORVEL_RUN_OK)
        << error.message;
    ++t.calls;
    ASSERT_TRUE(maxima.guards_intact() && minima.guards_intact() && max_steps.guards_intact() && min_steps.guards_intact());
    const plain_envelope e(expected, s);
    ASSERT_EQ(bits_of(maxima.values()), bits_of(e.maxima));
    ASSERT_EQ(max_steps.values(), e.max_steps);
    ASSERT_EQ(bits_of(minima.values()), bits_of(e.minima));
    ASSERT_EQ(min_steps.values(), e.min_steps);
}

// Everything a host does with an opened run, arrays sized from its description.
void host_road(qorvel_run* run, const layout& l, tally& t) {
    guarded_array<qorvel_run_info> described(1);
    ASSERT_EQ(qorvel_run_describe(run, described.data()), QORVEL_RUN_OK);
    ++t.calls;
    ASSERT_TRUE(described.guards_intact());
    const qorvel_run_info info = described.data()[0];
    ASSERT_GE(info.node_count, 1);
    ASSERT_GE(info.variable_count, 1);
    ASSERT_TRUE(std::isfinite(info.time_step) && info.time_step > 0.0f) << info.time_step;
    ASSERT_GE(info.steps_per_save, 1);
    ASSERT_GE(info.announced_step_count, 0);
    ASSERT_GE(info.step_count, 0);
    if (l.combined()) {
        ASSERT_EQ(info.label_length, 0);
    } else {
        ASSERT_TRUE(info.variable_count == 6 && (info.label_length == 8 || info.label_length == 12));
    }
    const std::uint64_t origin = l.combined() ? 76 + 32 * static_cast<std::uint64_t>(info.variable_count) : 0;
    const std::uint64_t block = 4 * static_cast<std::uint64_t>(info.node_count) * static_cast<std::uint64_t>(info.variable_count);
    const bytes& results = l.combined() ? l.header_file : l.results_file;
    ASSERT_LE(block, std::uint64_t{1} << 40);
    ASSERT_EQ(info.step_count, results.size() <= origin ? 0 : static_cast<std::int64_t>((results.size() - origin) / block));

    host_text([&](char* b, std::size_t n, std::size_t* length) { return qorvel_run_title(run, b, n, length); }, t);
    host_text([&](char* b, std::size_t n, std::size_t* length) { return qorvel_run_node_labels(run, b, n, length); }, t);
    host_text([&](char* b, std::size_t n, std::size_t* length) { return qorvel_run_variable_names(run, b, n, length); }, t);
    for (std::int32_t node : {0, info.node_count - 1})
        host_text([&](char* b, std::size_t n, std::size_t* length) { return qorvel_run_node_label(run, node, b, n, length); }, t);
    for (std::int32_t variable : {0, info.variable_count - 1})
        host_text([&](char* b, std::size_t n, std::size_t* length) { return qorvel_run_variable_name(run, variable, b, n, length); }, t);
    if (::testing::Test::HasFatalFailure()) return;

    const std::int64_t times = std::min<std::int64_t>(info.announced_step_count, 64);
    guarded_array<double> seconds(static_cast<std::size_t>(times));
    ASSERT_EQ(qorvel_run_step_times(run, 0, times, seconds.data()), QORVEL_RUN_OK);
    ++t.calls;
    ASSERT_TRUE(seconds.guards_intact());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::int64_t first = 0, count = 0;
    const float windows[2][2] = {{nan, nan}, {0.0f, 1.0e6f}};
    for (const auto& ends : windows) {
        guarded_array<std::int64_t> window(2);
        ASSERT_EQ(qorvel_run_window(run, ends[0], ends[1], window.data(), window.data() + 1), QORVEL_RUN_OK);
        ++t.calls;
        ASSERT_TRUE(window.guards_intact());
        first = window.data()[0];
        count = window.data()[1];
        ASSERT_GE(count, 0);
        if (count > 0) {
            ASSERT_TRUE(first >= 0 && first + count <= info.step_count);
        }
    }

    // The whole window, or one step of it when a host could not hold it
    // all; then one series over the window.
    const plain_results plain{results, static_cast<std::size_t>(origin), info.node_count, info.variable_count};
    const std::int64_t elements = std::int64_t{info.node_count} * info.variable_count;
    if (count > 0 && elements <= largest_host_array) {
        const std::int64_t steps = elements * count <= largest_host_array ? count : 1;
        host_read(run, selection_of(nullptr, nullptr, first, steps, 1), plain, t);
        if (::testing::Test::HasFatalFailure()) return;
    } else if (count > 0) {
        ++t.skipped;
    }
    const std::vector<std::int32_t> last_node{info.node_count - 1}, last_variable{info.variable_count - 1};
    if (count > 0) host_read(run, selection_of(&last_node, &last_variable, first + count - 1, count, -1), plain, t);
    if (::testing::Test::HasFatalFailure()) return;

    std::int64_t steps = -1;
    ASSERT_EQ(qorvel_run_refresh(run, &steps, nullptr), QORVEL_RUN_OK);
    ++t.calls;
    ASSERT_EQ(steps, info.step_count);
}

void open_and_road(const layout& l, const bytes& header_file, tally& t) {
    memory_file_system files;
    files.add(l.header_name, header_file);
    if (!l.combined()) files.add(l.results_name, l.results_file);
    ++t.files;
    std::int32_t status = -1;
    qorvel_run_error error;
    {
        run_ptr run = open_run(l.header_name, &status, &error);
        ++t.calls;
        ASSERT_TRUE(documented(status));
        // No read open asks for passes the file's size: no count is trusted
        // before it has been held against the file.
        ASSERT_LE(files.largest_read(), header_file.size());
        if (status == QORVEL_RUN_OK) {
            ++t.opened;
            ASSERT_TRUE(run);
            host_road(run.get(), l, t);
        } else {
            ++t.refused;
            ASSERT_FALSE(run);
            ASSERT_TRUE(status == QORVEL_RUN_BAD_HEADER || status == QORVEL_RUN_TRUNCATED) << status;
            ASSERT_EQ(error.status, status);
            ASSERT_EQ(error.file, QORVEL_RUN_HEADER_FILE);
            ASSERT_NE(error.message[0], '\0');
        }
    }
    ASSERT_EQ(files.open_handles(), 0);
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

TEST(run_header_corruption, every_header_word_at_every_boundary_value) {
    run_header h;
    h.node_count = 5;
    h.variable_count = 3;
    h.label_length = 8;
    std::vector<std::string> labels;
    for (int n = 1; n <= 5; ++n) labels.push_back("N" + std::to_string(n));
    const layout layouts[] = {
        {"classic", "run.zzl", "run.zzn", classic_zzl(h, labels), classic_zzn(5, 6, 20)},
        {"combined", "run.bin", "run.bin", combined_file(h, {"Flow", "Stage", "Speed"}, 20), {}},
    };
    tally t;
    for (const layout& l : layouts) {
        const std::size_t header_words = l.combined() ? 19 : 160;
        for (std::size_t word = 0; word < header_words; ++word) {
            for (const std::uint32_t value : boundary_words) {
                SCOPED_TRACE(std::string(l.why) + ", word " + std::to_string(word + 1) + " = " + hex(value));
                bytes file = l.header_file;
                std::memcpy(file.data() + 4 * word, &value, 4);
                open_and_road(l, file, t);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    std::printf("run header corruption: %lld files (%lld opened, %lld refused), %lld calls, %lld skipped\n", t.files,
                t.opened, t.refused, t.calls, t.skipped);
}

// Counts whose products overflow 32 bits, or 64 bits once multiplied by the
// word size, or call for more names or labels than the file holds.
TEST(run_header_corruption, counts_whose_products_overflow) {
    run_header h;
    h.node_count = 2;
    h.variable_count = 2;
    h.label_length = 12;
    const layout classic{"classic", "run.zzl", "run.zzn", classic_zzl(h, {"A", "B"}), classic_zzn(2, 6, 3)};
    const layout combined{"combined", "run.bin", "run.bin", combined_file(h, {"Q", "H"}, 3), {}};
    constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
    struct count_case {
        const char* why;
        std::int32_t nodes, variables;  // variables: combined only
        std::int32_t status;
    } const cases[] = {
        {"2^16 x 2^16: the product leaves 32 bits", 65536, 65536, QORVEL_RUN_TRUNCATED},
        {"INT32_MAX x INT32_MAX x 4 bytes: near 2^64", int32_max, int32_max, QORVEL_RUN_BAD_HEADER},
        {"2^20 x 2^19 x 4 bytes: a step of 2^41 bytes", 1 << 20, 1 << 19, QORVEL_RUN_BAD_HEADER},
        {"2^28 variables: 8 GiB of names", 1, 1 << 28, QORVEL_RUN_TRUNCATED},
        {"INT32_MAX variables", 1, int32_max, QORVEL_RUN_TRUNCATED},
        {"2^30 nodes, no labels stored: a 4 GiB step, none in the file", 1 << 30, 1, QORVEL_RUN_OK},
        {"INT32_MAX nodes, no labels stored", int32_max, 1, QORVEL_RUN_OK},
    };
    tally t;
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.why);
        bytes file = combined.header_file;
        put_int32(file, 36, c.nodes);
        put_int32(file, 40, c.variables);
        memory_file_system files;
        files.add("run.bin", file);
        std::int32_t status = -1;
        qorvel_run_error error;
        run_ptr run = open_run("run.bin", &status, &error);
        ASSERT_EQ(status, c.status) << error.message;
        if (run) {
            // 2^31 numbered labels are sized without being counted out one by one.
            std::size_t length = 0;
            ASSERT_EQ(qorvel_run_node_labels(run.get(), nullptr, 0, &length), QORVEL_RUN_OK);
            std::size_t expected = 0, low = 1;
            for (std::size_t digits = 1; low <= static_cast<std::size_t>(c.nodes); ++digits, low *= 10)
                expected += (std::min<std::size_t>(c.nodes, 10 * low - 1) - low + 1) * (digits + 1);
            EXPECT_EQ(length, expected);
            guarded_array<char> small(8);
            EXPECT_EQ(qorvel_run_node_labels(run.get(), small.data(), small.size(), &length), QORVEL_RUN_BUFFER_TOO_SMALL);
            EXPECT_TRUE(small.untouched() && small.guards_intact());
            char label[16];
            ASSERT_EQ(qorvel_run_node_label(run.get(), c.nodes - 1, label, sizeof label, &length), QORVEL_RUN_OK);
            EXPECT_EQ(std::string(label), std::to_string(c.nodes));
            host_road(run.get(), combined, t);
        }
    }
    for (const std::int32_t nodes : {65536, 1 << 28, int32_max}) {
        SCOPED_TRACE("classic, " + std::to_string(nodes) + " labels");
        bytes file = classic.header_file;
        put_int32(file, 392, nodes);
        memory_file_system files;
        files.add("run.zzl", file);
        files.add("run.zzn", classic.results_file);
        std::int32_t status = -1;
        qorvel_run_error error;
        run_ptr run = open_run("run.zzl", &status, &error);
        EXPECT_EQ(status, QORVEL_RUN_TRUNCATED);
        EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
        EXPECT_LE(files.largest_read(), file.size());
    }
}

}  // namespace
