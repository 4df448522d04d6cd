// Run handles over every fixture cut at every byte, served from memory.
//
// Each file of each layout is cut at every length, on its own: before open
// (open fails with TRUNCATED while the cut lies inside the header, names or
// labels, and otherwise counts the whole steps left), and after open (a
// read that reaches a missing step fails with STEP_NOT_IN_FILE, keeping the
// steps before it; a refresh counts the steps left). Every successful call
// is checked against values worked out from the fixture, every failure
// against the record it must fill, and every caller array against its
// guard bands and, where the call promises to leave it alone, its canary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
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

constexpr std::int32_t node_count = 3;
constexpr std::int32_t saved_steps = 4;

// One layout of the sample run: its files and what a reader must find.
struct fixture {
    const char* why;
    std::string open_name;           // the name given to open
    std::string header_name, results_name;
    bytes header_file, results_file;  // results_file empty: one combined file
    std::int32_t layout, variable_count, label_length;
    std::uint64_t results_origin;
    std::uint64_t header_needed;     // bytes open reads from the header file
    const char* header_part;         // what a cut inside the header words names
    const char* after_header_part;   // ... and a cut after them
    std::vector<std::string> labels, names;  // names empty: the built-in ones

    bool combined() const { return results_file.empty(); }
    const bytes& results() const { return combined() ? header_file : results_file; }
    std::uint64_t block_bytes() const { return 4 * static_cast<std::uint64_t>(node_count) * variable_count; }
    plain_results plain() const { return {results(), static_cast<std::size_t>(results_origin), node_count, variable_count}; }
};

std::vector<fixture> fixtures() {
    run_header h;  // 60 s steps, a saved step every 5 from step 1 to 101
    h.node_count = node_count;
    h.variable_count = 2;
    h.label_length = 12;
    const std::vector<std::string> labels{"N1", "Node 2", "N-3"};
    fixture classic{"classic pair", "run.zzl", "run.zzl", "run.zzn",
                    classic_zzl(h, labels), classic_zzn(node_count, 6, saved_steps),
                    QORVEL_RUN_LAYOUT_CLASSIC, 6, 12, 0, 640 + 3 * 12, "header", "node labels", labels, {}};
    fixture combined{"combined file", "run.bin", "run.bin", "run.bin",
                     combined_file(h, {"Flow", "Stage"}, saved_steps), {},
                     QORVEL_RUN_LAYOUT_COMBINED, 2, 0, 76 + 64, 76 + 64, "header", "variable names", {"1", "2", "3"},
                     {"Flow", "Stage"}};
    return {classic, combined};
}

struct selection_case {
    const char* why;
    std::vector<std::int32_t> nodes, variables;  // empty: all (NULL)
    std::int64_t first, count, stride;
};

const selection_case selections[] = {
    {"everything", {}, {}, 0, saved_steps, 1},
    {"one node one variable backwards", {1}, {1}, 3, 4, -1},
    {"nodes out of order, one variable, every other step", {2, 0}, {0}, 1, 2, 2},
    {"the first step whole", {}, {}, 0, 1, 1},
};

qorvel_run_selection selection_for(const selection_case& c) {
    return selection_of(c.nodes.empty() ? nullptr : &c.nodes, c.variables.empty() ? nullptr : &c.variables, c.first,
                        c.count, c.stride);
}

// Words of the step block a selection reads, lowest and highest.
std::pair<std::int64_t, std::int64_t> word_span(const selection_case& c, std::int32_t variable_count) {
    std::vector<std::int32_t> nodes = c.nodes, variables = c.variables;
    if (nodes.empty())
        for (std::int32_t j = 0; j < node_count; ++j) nodes.push_back(j);
    if (variables.empty())
        for (std::int32_t v = 0; v < variable_count; ++v) variables.push_back(v);
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = -1;
    for (std::int32_t j : nodes)
        for (std::int32_t v : variables) {
            low = std::min<std::int64_t>(low, std::int64_t{j} * variable_count + v);
            high = std::max<std::int64_t>(high, std::int64_t{j} * variable_count + v);
        }
    return {low, high};
}

std::int64_t last_step_of(const selection_case& c) {
    return std::max(c.first, c.first + (c.count - 1) * c.stride);
}

struct tally {
    long long cuts = 0, calls = 0;
};

// A failure record as the contract describes it.
void expect_record(const qorvel_run_error& error, std::int32_t status, std::int32_t file) {
    EXPECT_EQ(error.status, status);
    EXPECT_EQ(error.file, file);
    EXPECT_NE(error.message[0], '\0');
}

std::vector<std::string> split_at_nuls(const std::vector<char>& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char ch : text) {
        if (ch == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    return parts;
}

// Everything a reader asks of an open handle whose results file holds
// `results_bytes` bytes, none lost since open: exact answers, or a step
// that is not whole in the file, refused before anything is read.
void check_open_run(qorvel_run* run, const fixture& f, std::uint64_t header_bytes, std::uint64_t results_bytes,
                    const std::vector<std::string>& builtin_names, tally& t) {
    const std::int64_t whole =
        results_bytes <= f.results_origin ? 0 : static_cast<std::int64_t>((results_bytes - f.results_origin) / f.block_bytes());

    guarded_array<qorvel_run_info> info(1);
    ASSERT_EQ(qorvel_run_describe(run, info.data()), QORVEL_RUN_OK);
    ++t.calls;
    ASSERT_TRUE(info.guards_intact());
    const qorvel_run_info& i = info.data()[0];
    EXPECT_EQ(i.layout, f.layout);
    EXPECT_EQ(i.node_count, node_count);
    EXPECT_EQ(i.variable_count, f.variable_count);
    EXPECT_EQ(i.label_length, f.label_length);
    EXPECT_EQ(i.time_step, 60.0f);
    EXPECT_EQ(i.save_interval, 300.0f);
    EXPECT_EQ(i.steps_per_save, 5);
    EXPECT_EQ(i.first_step, 1);
    EXPECT_EQ(i.last_step, 101);
    EXPECT_EQ(i.generation, 0);
    EXPECT_EQ(i.announced_step_count, 21);
    EXPECT_EQ(i.step_count, whole);
    EXPECT_EQ(i.header_file_bytes, header_bytes);
    EXPECT_EQ(i.results_file_bytes, results_bytes);

    // Texts, each into a buffer of exactly the size it asks for.
    auto text_into = [&](const std::function<std::int32_t(char*, std::size_t, std::size_t*)>& get) {
        std::size_t length = 0;
        EXPECT_EQ(get(nullptr, 0, &length), QORVEL_RUN_OK);
        guarded_array<char> buffer(length + 1);
        EXPECT_EQ(get(buffer.data(), buffer.size(), &length), QORVEL_RUN_OK);
        t.calls += 2;
        EXPECT_TRUE(buffer.guards_intact());
        std::vector<char> text = buffer.values();
        text.pop_back();  // the NUL of a single text, or the canary after a list
        return text;
    };
    const std::vector<char> title = text_into([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_title(run, b, n, l); });
    EXPECT_EQ(std::string(title.begin(), title.end()), "Sample run");
    for (std::int32_t j = 0; j < node_count; ++j) {
        const std::vector<char> label =
            text_into([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(run, j, b, n, l); });
        EXPECT_EQ(std::string(label.begin(), label.end()), f.labels[static_cast<std::size_t>(j)]);
    }
    std::vector<char> all = text_into([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_labels(run, b, n, l); });
    EXPECT_EQ(split_at_nuls(all), f.labels);
    all = text_into([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_names(run, b, n, l); });
    EXPECT_EQ(split_at_nuls(all), f.names.empty() ? builtin_names : f.names);

    guarded_array<double> seconds(3);
    ASSERT_EQ(qorvel_run_step_times(run, 2, 3, seconds.data()), QORVEL_RUN_OK);
    ++t.calls;
    EXPECT_TRUE(seconds.guards_intact());
    EXPECT_EQ(seconds.values(), (std::vector<double>{600.0, 900.0, 1200.0}));

    // The whole run, and 0.25 h (step 16, saved step 3) to 0.5 h (step 31, saved step 6).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct window_case {
        float start, end;
        std::int64_t first, last;
    } const windows[] = {{nan, nan, 0, 20}, {0.25f, 0.5f, 3, 6}};
    for (const window_case& w : windows) {
        guarded_array<std::int64_t> first(1), count(1);
        ASSERT_EQ(qorvel_run_window(run, w.start, w.end, first.data(), count.data()), QORVEL_RUN_OK);
        ++t.calls;
        EXPECT_TRUE(first.guards_intact() && count.guards_intact());
        const std::int64_t last = std::min(w.last, whole - 1);
        EXPECT_EQ(count.data()[0], last >= w.first ? last - w.first + 1 : 0);
        if (last >= w.first) {
            EXPECT_EQ(first.data()[0], w.first);
        }
    }

    const plain_results plain = f.plain();
    for (const selection_case& c : selections) {
        SCOPED_TRACE(c.why);
        const qorvel_run_selection s = selection_for(c);
        const std::vector<float> expected = plain.read(s);
        const bool in_file = last_step_of(c) < whole;
        const std::int64_t missing = last_step_of(c);

        guarded_array<float> values(expected.size());
        qorvel_run_error error;
        const std::int32_t status = qorvel_run_read(run, &s, values.data(), values.size(), &error);
        ++t.calls;
        EXPECT_TRUE(values.guards_intact());
        if (in_file) {
            EXPECT_EQ(status, QORVEL_RUN_OK) << error.message;
            EXPECT_EQ(error.status, QORVEL_RUN_OK);
            EXPECT_EQ(bits_of(values.values()), bits_of(expected));
        } else {
            EXPECT_EQ(status, QORVEL_RUN_STEP_NOT_IN_FILE);
            expect_record(error, QORVEL_RUN_STEP_NOT_IN_FILE, QORVEL_RUN_RESULTS_FILE);
            EXPECT_EQ(error.saved_step, missing);
            EXPECT_EQ(error.record, static_cast<std::int64_t>((f.results_origin + missing * f.block_bytes()) / 4 + 1));
            EXPECT_TRUE(values.untouched()) << "read before the selection was found outside the file";
        }

        const std::size_t series = expected.size() / static_cast<std::size_t>(c.count);
        guarded_array<float> maxima(series), minima(series);
        guarded_array<std::int64_t> max_steps(series), min_steps(series);
        const std::int32_t envelope_status =
            qorvel_run_envelope(run, &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error);
        ++t.calls;
        EXPECT_TRUE(maxima.guards_intact() && minima.guards_intact() && max_steps.guards_intact() &&
                    min_steps.guards_intact());
        if (in_file) {
            ASSERT_EQ(envelope_status, QORVEL_RUN_OK) << error.message;
            const plain_envelope e(expected, s);
            EXPECT_EQ(bits_of(maxima.values()), bits_of(e.maxima));
            EXPECT_EQ(bits_of(minima.values()), bits_of(e.minima));
            EXPECT_EQ(max_steps.values(), e.max_steps);
            EXPECT_EQ(min_steps.values(), e.min_steps);
        } else {
            EXPECT_EQ(envelope_status, QORVEL_RUN_STEP_NOT_IN_FILE);
            expect_record(error, QORVEL_RUN_STEP_NOT_IN_FILE, QORVEL_RUN_RESULTS_FILE);
            EXPECT_EQ(error.saved_step, missing);
            EXPECT_TRUE(maxima.untouched() && minima.untouched() && max_steps.untouched() && min_steps.untouched());
        }
    }
}

// A handle opened on the whole file, whose results file is then cut to
// `length` bytes: reads fail at the first step they miss and keep what
// they read before it; a refresh then counts the steps left.
void check_cut_after_open(const fixture& f, std::size_t length, tally& t) {
    memory_file_system files;
    files.add(f.header_name, f.header_file);
    if (!f.combined()) files.add(f.results_name, f.results_file);
    std::int32_t status = -1;
    run_ptr run = open_run(f.open_name, &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    files.file(f.results_name).resize(length);

    const plain_results plain = f.plain();
    for (const selection_case& c : selections) {
        SCOPED_TRACE(c.why);
        const qorvel_run_selection s = selection_for(c);
        const std::vector<float> expected = plain.read(s);
        const std::size_t per_step = expected.size() / static_cast<std::size_t>(c.count);
        // The first step, in selection order, whose selected words are not all in the file.
        const std::int64_t high_word = word_span(c, f.variable_count).second;
        std::int64_t failing = -1;  // position in the selection
        for (std::int64_t i = 0; i < c.count && failing < 0; ++i) {
            const std::uint64_t end = f.results_origin + (c.first + i * c.stride) * f.block_bytes() + 4 * (high_word + 1);
            if (end > length) failing = i;
        }
        guarded_array<float> values(expected.size());
        qorvel_run_error error;
        const std::int32_t got = qorvel_run_read(run.get(), &s, values.data(), values.size(), &error);
        ++t.calls;
        EXPECT_TRUE(values.guards_intact());
        const std::vector<float> read = values.values();
        if (failing < 0) {
            EXPECT_EQ(got, QORVEL_RUN_OK) << error.message;
            EXPECT_EQ(bits_of(read), bits_of(expected));
            continue;
        }
        ASSERT_EQ(got, QORVEL_RUN_STEP_NOT_IN_FILE);
        expect_record(error, QORVEL_RUN_STEP_NOT_IN_FILE, QORVEL_RUN_RESULTS_FILE);
        const std::int64_t step = c.first + failing * c.stride;
        EXPECT_EQ(error.saved_step, step);
        // The failing read starts at or before the missing words, inside the results.
        const std::int64_t read_start = 4 * (error.record - 1);
        EXPECT_GE(read_start, static_cast<std::int64_t>(f.results_origin));
        EXPECT_LE(read_start, static_cast<std::int64_t>(f.results_origin + step * f.block_bytes() + 4 * high_word));
        const std::size_t kept = static_cast<std::size_t>(failing) * per_step;
        EXPECT_EQ(bits_of(std::vector<float>(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept))),
                  bits_of(std::vector<float>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(kept))));

        qorvel_run_error last;
        ASSERT_EQ(qorvel_run_last_error(run.get(), &last), QORVEL_RUN_OK);
        EXPECT_EQ(last.status, QORVEL_RUN_STEP_NOT_IN_FILE);
        EXPECT_EQ(last.saved_step, error.saved_step);
        t.calls += 1;
    }

    // A cut below the steps handed out is a file being written afresh: the
    // refresh opens it again, and takes it while its header still stands.
    guarded_array<std::int64_t> steps(1);
    qorvel_run_error error;
    const bool header_cut = f.combined() && length < f.results_origin;
    ASSERT_EQ(qorvel_run_refresh(run.get(), steps.data(), &error), header_cut ? QORVEL_RUN_REPLACED : QORVEL_RUN_OK)
        << error.message;
    ++t.calls;
    EXPECT_TRUE(steps.guards_intact());
    const std::int64_t whole =
        length <= f.results_origin ? 0 : static_cast<std::int64_t>((length - f.results_origin) / f.block_bytes());
    if (!header_cut) {
        EXPECT_EQ(steps.data()[0], whole);
        EXPECT_EQ(info_of(run.get()).results_file_bytes, length);
        EXPECT_EQ(info_of(run.get()).generation, whole < saved_steps ? 1 : 0);
    }
    EXPECT_EQ(info_of(run.get()).step_count, whole);
    // Refreshed, a read past the steps left is refused before it reads.
    const qorvel_run_selection everything = selection_of(nullptr, nullptr, 0, saved_steps, 1);
    guarded_array<float> values(static_cast<std::size_t>(saved_steps * node_count * f.variable_count));
    const std::int32_t got = qorvel_run_read(run.get(), &everything, values.data(), values.size(), &error);
    ++t.calls;
    EXPECT_EQ(got, header_cut ? QORVEL_RUN_REPLACED : whole == saved_steps ? QORVEL_RUN_OK : QORVEL_RUN_STEP_NOT_IN_FILE);
    if (got != QORVEL_RUN_OK) {
        EXPECT_TRUE(values.untouched());
    }
    EXPECT_TRUE(values.guards_intact());
}

// The built-in names of the classic layout, from the whole file.
std::vector<std::string> builtin_names(const fixture& f) {
    memory_file_system files;
    files.add(f.header_name, f.header_file);
    files.add(f.results_name, f.results_file);
    run_ptr run = open_run(f.open_name);
    std::vector<std::string> names;
    for (std::int32_t v = 0; run && v < 6; ++v)
        names.push_back(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_name(run.get(), v, b, n, l); }));
    return names;
}

TEST(run_truncation_sweep, every_file_of_both_layouts_cut_at_every_byte) {
    tally t;
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.why);
        const std::vector<std::string> builtin = f.combined() ? std::vector<std::string>{} : builtin_names(f);
        if (!f.combined()) {
            ASSERT_EQ(builtin.size(), 6u);
        }

        // The header file (the only file of a combined run) cut before open.
        for (std::size_t length = 0; length <= f.header_file.size(); ++length) {
            SCOPED_TRACE("header file cut to " + std::to_string(length) + " bytes");
            ++t.cuts;
            memory_file_system files;
            files.add(f.header_name, bytes(f.header_file.begin(), f.header_file.begin() + static_cast<std::ptrdiff_t>(length)));
            if (!f.combined()) files.add(f.results_name, f.results_file);
            qorvel_run* raw = reinterpret_cast<qorvel_run*>(&files);  // must be replaced
            qorvel_run_error error;
            const std::int32_t status = qorvel_run_open(f.open_name.c_str(), &raw, &error);
            ++t.calls;
            run_ptr run(raw);
            if (length < f.header_needed) {
                ASSERT_EQ(status, QORVEL_RUN_TRUNCATED) << error.message;
                EXPECT_EQ(raw, nullptr);
                expect_record(error, QORVEL_RUN_TRUNCATED, QORVEL_RUN_HEADER_FILE);
                EXPECT_EQ(error.saved_step, -1);
                // The record is the word where the file ends: not wholly in the cut.
                EXPECT_GE(error.record, 1);
                EXPECT_GT(4 * error.record, static_cast<std::int64_t>(length));
                EXPECT_LE(4 * (error.record - 1), static_cast<std::int64_t>(f.header_needed));
                // An empty combined file is said to be no run (yet) rather than a header cut short.
                const std::string part = f.combined() && length == 0         ? "not a results file (it is empty)"
                                         : length < (f.combined() ? 76u : 640u) ? f.header_part
                                                                               : f.after_header_part;
                EXPECT_NE(std::string(error.message).find(part), std::string::npos) << error.message;
                EXPECT_EQ(files.open_handles(), 0);
                continue;
            }
            ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
            EXPECT_EQ(error.status, QORVEL_RUN_OK);
            check_open_run(run.get(), f, length, f.combined() ? length : f.results_file.size(), builtin, t);
            if (HasFailure()) return;
        }
        if (f.combined()) continue;

        // The results file of the pair cut before open: open counts the whole steps.
        for (std::size_t length = 0; length <= f.results_file.size(); ++length) {
            SCOPED_TRACE("results file cut to " + std::to_string(length) + " bytes");
            ++t.cuts;
            memory_file_system files;
            files.add(f.header_name, f.header_file);
            files.add(f.results_name, bytes(f.results_file.begin(), f.results_file.begin() + static_cast<std::ptrdiff_t>(length)));
            std::int32_t status = -1;
            qorvel_run_error error;
            run_ptr run = open_run(f.open_name, &status, &error);
            ++t.calls;
            ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
            check_open_run(run.get(), f, f.header_file.size(), length, builtin, t);
            if (HasFailure()) return;
        }
    }
    // Both layouts: the results cut on an open handle.
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.why);
        for (std::size_t length = 0; length <= f.results().size(); ++length) {
            SCOPED_TRACE("results cut to " + std::to_string(length) + " bytes after open");
            ++t.cuts;
            check_cut_after_open(f, length, t);
            if (HasFailure()) return;
        }
    }
    std::printf("run truncation sweep: %lld cuts, %lld calls\n", t.cuts, t.calls);
}

}  // namespace
