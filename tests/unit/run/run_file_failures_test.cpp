// run_file_failures_test.cpp - run handles over the in-memory file system:
// refused opens and reads at every stage, handles never leaked, and
// selections wide enough to be read and scanned in several chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "memory_file_system.h"
#include "run/selection.h"
#include "run_files.h"
#include "run_handles.h"

namespace {

using namespace qorvel::testing;

run_header small_header() {
    run_header h;
    h.node_count = 30;
    h.variable_count = 2;
    return h;
}

TEST(run_file_failures, refused_opens_and_reads_at_open) {
    struct failure_case {
        const char* what;
        int open, read;        // the Nth open or read fails (0: none)
        std::int32_t status;
        std::int64_t record;
        std::int32_t file;
    };
    const failure_case cases[] = {
        {"the named file", 1, 0, QORVEL_RUN_OPEN_FAILED, -1, QORVEL_RUN_HEADER_FILE},
        {"the partner", 2, 0, QORVEL_RUN_OPEN_FAILED, -1, QORVEL_RUN_RESULTS_FILE},
        {"the header", 0, 1, QORVEL_RUN_READ_FAILED, 1, QORVEL_RUN_HEADER_FILE},
        {"the labels", 0, 2, QORVEL_RUN_READ_FAILED, 161, QORVEL_RUN_HEADER_FILE},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_file_system files;
        const run_header h = small_header();
        files.add("m.zzl", classic_zzl(h, std::vector<std::string>(30, "x")));
        files.add("m.zzn", classic_zzn(30, 6, 3));
        if (c.open) files.fail_open(c.open);
        if (c.read) files.fail_read(c.read);
        std::int32_t status = -1;
        qorvel_run_error error;
        EXPECT_FALSE(open_run("m.zzl", &status, &error));
        EXPECT_EQ(status, c.status) << error.message;
        EXPECT_EQ(error.record, c.record);
        EXPECT_EQ(error.file, c.file);
        EXPECT_EQ(files.open_handles(), 0);
    }
}

// Records small enough to be sieved (one read serves many steps) and
// records above that size (a read per step), on the platform at hand.
struct record_size {
    const char* what;
    std::int32_t nodes;  // of two variables
    bool sieved;
};
const record_size record_sizes[] = {
    {"sieved records", 30, true},
    {"a read per step", static_cast<std::int32_t>(qorvel::run::sieved_record_bytes / 8) + 1, false},
};

run_header header_of(std::int32_t nodes) {
    run_header h = small_header();
    h.node_count = nodes;
    return h;
}

TEST(run_file_failures, a_refused_read_names_the_step_and_record) {
    for (const record_size& size : record_sizes) {
        SCOPED_TRACE(size.what);
        memory_file_system files;
        const run_header h = header_of(size.nodes);
        files.add("c.bin", combined_file(h, {"A", "B"}, 6));
        {
            std::int32_t status = -1;
            run_ptr run = open_run("c.bin", &status);
            ASSERT_EQ(status, QORVEL_RUN_OK);
            EXPECT_EQ(files.open_handles(), 1);
            const std::vector<std::int32_t> node{3};
            const qorvel_run_selection s = selection_of(&node, nullptr, 1, 4, 1);
            std::vector<float> values(8);
            // Sieved, the one read of all four steps is refused and names the
            // first; a read per step, the third names saved step 3.
            const std::int64_t failing = size.sieved ? 1 : 3;
            files.fail_read(size.sieved ? 1 : 3);
            qorvel_run_error error;
            EXPECT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_READ_FAILED);
            EXPECT_EQ(error.saved_step, failing);
            EXPECT_EQ(error.record, (76 + 64) / 4 + failing * size.nodes * 2 + 3 * 2 + 1);
            if (!size.sieved) {
                EXPECT_EQ(values[0], tagged_value(1, 4, 1));
                EXPECT_EQ(values[3], tagged_value(2, 4, 2));
            }
            qorvel_run_error last;
            ASSERT_EQ(qorvel_run_last_error(run.get(), &last), QORVEL_RUN_OK);
            EXPECT_EQ(last.status, QORVEL_RUN_READ_FAILED);
            EXPECT_STREQ(last.message, error.message);
            // The envelope fails the same way and leaves its outputs alone.
            files.fail_read(1);
            std::vector<float> maxima(2, -7.0f);
            EXPECT_EQ(qorvel_run_envelope(run.get(), &s, maxima.data(), nullptr, nullptr, nullptr, &error),
                      QORVEL_RUN_READ_FAILED);
            EXPECT_EQ(maxima[0], -7.0f);
        }
        EXPECT_EQ(files.open_handles(), 0);
    }
}

// A writer cutting the file while a read copies it: the read brings its
// full count, but what lay past the new end is not taken for values. The
// read fails at the first step the file no longer holds whole, as a read
// after the cut would.
TEST(run_file_failures, a_cut_during_a_read_ends_the_values_where_the_file_now_ends) {
    memory_file_system files;
    const run_header h = small_header();
    files.add("c.bin", combined_file(h, {"A", "B"}, 6));
    std::int32_t status = -1;
    run_ptr run = open_run("c.bin", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    const std::size_t origin = 76 + 64, block = 30 * 2 * 4;
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, 6, 1);
    std::vector<float> values(6 * 30 * 2, -7.0f);
    files.cut_during_read(1, origin + 3 * block + 100);  // inside saved step 3
    qorvel_run_error error;
    EXPECT_EQ(qorvel_run_read(run.get(), &all, values.data(), values.size(), &error), QORVEL_RUN_STEP_NOT_IN_FILE);
    EXPECT_EQ(error.saved_step, 3);
    for (std::int32_t t = 0; t < 3; ++t)
        for (std::int32_t j = 0; j < 30; ++j)
            for (std::int32_t v = 0; v < 2; ++v)
                ASSERT_EQ(values[static_cast<std::size_t>((t * 30 + j) * 2 + v)], tagged_value(t, j + 1, v + 1))
                    << "step " << t << " node " << j << " variable " << v;
    std::int64_t steps = -1;
    EXPECT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK);
    EXPECT_EQ(steps, 3);
}

// One series of a node whose values are zeros (a dry node) asks the file's
// size once for the call, not once per read, whether the steps are sieved
// (one read for all of them here) or read one at a time; a writer cutting
// the file while the read that holds a step's word copies it still ends the
// call at that step, the earlier steps filled with their values.
TEST(run_file_failures, one_series_asks_the_size_once_and_a_cut_still_ends_it_at_its_step) {
    constexpr std::int64_t steps = 40, cut_step = 23;
    constexpr std::int32_t node = 12;
    const std::vector<std::int32_t> nodes{node}, variables{1};
    const qorvel_run_selection one = selection_of(&nodes, &variables, 0, steps, 1);
    const auto dry = [](std::int32_t t, std::int32_t j, std::int32_t v) {
        return j == node + 1 ? 0.0f : tagged_value(t, j, v);
    };
    for (const record_size& size : record_sizes) {
        SCOPED_TRACE(size.what);
        const run_header h = header_of(size.nodes);
        const std::size_t origin = 76 + 64, block = static_cast<std::size_t>(size.nodes) * 2 * 4;
        // The reads the call makes, and the one that holds the cut step's word.
        const int reads_of_call = size.sieved ? 1 : static_cast<int>(steps);
        const int read_of_cut = size.sieved ? 1 : static_cast<int>(cut_step) + 1;
        {
            memory_file_system files;
            files.add("c.bin", combined_file(h, {"A", "B"}, steps, dry));
            std::int32_t status = -1;
            run_ptr run = open_run("c.bin", &status);
            ASSERT_EQ(status, QORVEL_RUN_OK);
            std::vector<float> values(steps, -7.0f);
            const int asked = files.size_queries(), reads = files.reads();
            ASSERT_EQ(qorvel_run_read(run.get(), &one, values.data(), values.size(), nullptr), QORVEL_RUN_OK);
            EXPECT_LE(files.size_queries() - asked, 1);
            EXPECT_EQ(files.reads() - reads, reads_of_call);
            float maximum = -7.0f;
            const int asked_again = files.size_queries();
            ASSERT_EQ(qorvel_run_envelope(run.get(), &one, &maximum, nullptr, nullptr, nullptr, nullptr), QORVEL_RUN_OK);
            EXPECT_LE(files.size_queries() - asked_again, 1);
            EXPECT_EQ(maximum, 0.0f);
        }
        memory_file_system files;
        files.add("c.bin", combined_file(h, {"A", "B"}, steps));
        std::int32_t status = -1;
        run_ptr run = open_run("c.bin", &status);
        ASSERT_EQ(status, QORVEL_RUN_OK);
        std::vector<float> values(steps, -7.0f);
        files.cut_during_read(read_of_cut, origin + cut_step * block + (node * 2 + 1) * 4 + 2);
        qorvel_run_error error;
        EXPECT_EQ(qorvel_run_read(run.get(), &one, values.data(), values.size(), &error), QORVEL_RUN_STEP_NOT_IN_FILE);
        EXPECT_EQ(error.saved_step, cut_step) << error.message;
        EXPECT_EQ(error.record, static_cast<std::int64_t>((origin + cut_step * block) / 4) + node * 2 + 1 + 1);
        for (std::int32_t t = 0; t < cut_step; ++t)
            ASSERT_EQ(values[static_cast<std::size_t>(t)], tagged_value(t, node + 1, 2)) << t;
    }
}

// Planes of every node read whole step blocks through one reader and ask the
// size once; a file cut during those reads ends them as qorvel_run_read
// ends, at the same step, with the planes of the steps before it filled.
TEST(run_file_failures, planes_cut_during_their_reads_end_where_the_read_ends) {
    constexpr std::int64_t steps = 40, cut_step = 23;
    const run_header h = small_header();
    const std::size_t origin = 76 + 64, block = 30 * 2 * 4;
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, steps, 1);
    const std::vector<std::int32_t> second{1};
    const qorvel_run_selection picked = selection_of(nullptr, &second, 0, steps, 1);
    for (const qorvel_run_selection* s : {&all, &picked}) {
        const std::size_t per_step = s->variables == nullptr ? 60 : 30;
        qorvel_run_error by_read, by_planes;
        std::int32_t read_status = -1, planes_status = -1;
        std::vector<float> planes(steps * per_step, -7.0f);
        for (const bool as_planes : {false, true}) {
            memory_file_system files;
            files.add("c.bin", combined_file(h, {"A", "B"}, steps));
            std::int32_t status = -1;
            run_ptr run = open_run("c.bin", &status);
            ASSERT_EQ(status, QORVEL_RUN_OK);
            std::vector<float> rows(steps * per_step);
            if (!as_planes) {
                ASSERT_EQ(qorvel_run_read(run.get(), s, rows.data(), rows.size(), nullptr), QORVEL_RUN_OK);
                ASSERT_EQ(qorvel_run_read_planes(run.get(), s, planes.data(), planes.size(), nullptr), QORVEL_RUN_OK);
            }
            const int asked = files.size_queries();
            if (as_planes) {
                ASSERT_EQ(qorvel_run_read_planes(run.get(), s, planes.data(), planes.size(), nullptr), QORVEL_RUN_OK);
                EXPECT_LE(files.size_queries() - asked, 1);
            }
            files.cut_during_read(1, origin + cut_step * block + 2);
            if (as_planes) planes_status = qorvel_run_read_planes(run.get(), s, planes.data(), planes.size(), &by_planes);
            else read_status = qorvel_run_read(run.get(), s, rows.data(), rows.size(), &by_read);
        }
        EXPECT_EQ(read_status, QORVEL_RUN_STEP_NOT_IN_FILE);
        EXPECT_EQ(planes_status, read_status);
        // The record and byte named may differ: planes read whole blocks where
        // the read of one variable gathers its words.
        EXPECT_EQ(by_planes.saved_step, by_read.saved_step) << by_planes.message;
        const std::size_t variables = per_step / 30;
        for (std::size_t v = 0; v < variables; ++v)
            for (std::int64_t t = 0; t < by_read.saved_step; ++t)
                for (std::int32_t j = 0; j < 30; ++j)
                    ASSERT_EQ(planes[(v * steps + static_cast<std::size_t>(t)) * 30 + static_cast<std::size_t>(j)],
                              tagged_value(static_cast<std::int32_t>(t), j + 1, s->variables == nullptr ? static_cast<std::int32_t>(v) + 1 : 2))
                        << "variable " << v << " step " << t << " node " << j;
    }
}

// Steps of more bytes than one batch of the planes' scratch holds a few of:
// the planes come from several batches, each in its place.
TEST(run_file_failures, planes_of_a_selection_read_in_several_batches) {
    memory_file_system files;
    run_header h;
    h.node_count = 70001;
    h.variable_count = 2;
    files.add("wide.bin", combined_file(h, {"A", "B"}, 20));
    std::int32_t status = -1;
    run_ptr run = open_run("wide.bin", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    const std::vector<std::int32_t> both{1, 0};
    for (const qorvel_run_selection& s : {selection_of(nullptr, nullptr, 0, 20, 1), selection_of(nullptr, &both, 19, 10, -2)}) {
        const std::size_t steps = static_cast<std::size_t>(s.step_count), per_step = 70001 * 2;
        std::vector<float> rows(steps * per_step), planes(steps * per_step);
        ASSERT_EQ(qorvel_run_read(run.get(), &s, rows.data(), rows.size(), nullptr), QORVEL_RUN_OK);
        ASSERT_EQ(qorvel_run_read_planes(run.get(), &s, planes.data(), planes.size(), nullptr), QORVEL_RUN_OK);
        for (std::size_t t = 0; t < steps; ++t)
            for (std::size_t j = 0; j < 70001; ++j)
                for (std::size_t v = 0; v < 2; ++v)
                    ASSERT_EQ(planes[(v * steps + t) * 70001 + j], rows[(t * 70001 + j) * 2 + v])
                        << "step " << t << " node " << j << " variable " << v;
    }
}

// More elements per step than one gathered chunk holds, in an order that
// is not the file's: the plan, the scratch and the envelope's bands all
// come in several pieces.
TEST(run_file_failures, selections_wider_than_a_chunk) {
    memory_file_system files;
    run_header h;
    h.node_count = 70001;
    h.variable_count = 2;
    auto value = [](std::int32_t t, std::int32_t j, std::int32_t v) {
        if ((j + t) % 9 == 0) return std::numeric_limits<float>::quiet_NaN();
        return static_cast<float>((j * 31 + t * 17 + v) % 1000);
    };
    const bytes file = combined_file(h, {"A", "B"}, 5, value);
    files.add("wide.bin", file);
    std::int32_t status = -1;
    run_ptr run = open_run("wide.bin", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    const plain_results plain{file, 76 + 64, 70001, 2};

    std::vector<std::int32_t> nodes;
    for (std::int32_t j = 70000; j >= 0; j -= 1) nodes.push_back(j);
    const std::vector<std::int32_t> variables{1, 0};
    for (const qorvel_run_selection& s : {selection_of(&nodes, &variables, 4, 3, -2), selection_of(nullptr, &variables, 0, 5, 1),
                                          selection_of(nullptr, nullptr, 1, 4, 1)}) {
        const std::vector<float> expected = plain.read(s);
        std::vector<float> values(expected.size());
        qorvel_run_error error;
        ASSERT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_OK) << error.message;
        EXPECT_EQ(bits_of(values), bits_of(expected));

        const std::size_t series = expected.size() / static_cast<std::size_t>(s.step_count);
        std::vector<float> maxima(series), minima(series);
        std::vector<std::int64_t> max_steps(series), min_steps(series);
        ASSERT_EQ(qorvel_run_envelope(run.get(), &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error),
                  QORVEL_RUN_OK);
        for (std::size_t k = 0; k < series; k += 997) {
            float hi = -std::numeric_limits<float>::infinity(), lo = std::numeric_limits<float>::infinity();
            std::int64_t hi_step = s.first_step, lo_step = s.first_step;
            for (std::int64_t i = 0; i < s.step_count; ++i) {
                const float x = expected[static_cast<std::size_t>(i) * series + k];
                if (x > hi) hi = x, hi_step = s.first_step + i * s.step_stride;
                if (x < lo) lo = x, lo_step = s.first_step + i * s.step_stride;
            }
            ASSERT_EQ(maxima[k], hi) << k;
            ASSERT_EQ(minima[k], lo) << k;
            ASSERT_EQ(max_steps[k], hi_step) << k;
            ASSERT_EQ(min_steps[k], lo_step) << k;
        }
        if (s.step_stride < 0) continue;
        // The statistics' extremes are the envelope's in every band, and
        // the events listed are those counted.
        std::vector<double> stats(series * QORVEL_RUN_STAT_COUNT);
        const double thresholds[] = {500.0, 900.0};
        ASSERT_EQ(qorvel_run_statistics(run.get(), &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0, stats.data(),
                                        stats.size(), &error),
                  QORVEL_RUN_OK)
            << error.message;
        double counted = 0;
        for (std::size_t k = 0; k < series; ++k) {
            const double* f = stats.data() + k * QORVEL_RUN_STAT_COUNT;
            ASSERT_EQ(bits_of({static_cast<float>(f[QORVEL_RUN_STAT_MAX]), static_cast<float>(f[QORVEL_RUN_STAT_MIN])}),
                      bits_of({maxima[k], minima[k]}))
                << k;
            ASSERT_EQ(f[QORVEL_RUN_STAT_MAX_STEP], static_cast<double>(max_steps[k])) << k;
            ASSERT_EQ(f[QORVEL_RUN_STAT_MIN_STEP], static_cast<double>(min_steps[k])) << k;
            if (!std::isnan(f[QORVEL_RUN_STAT_EVENTS])) counted += f[QORVEL_RUN_STAT_EVENTS];
        }
        std::int64_t events = -1;
        EXPECT_EQ(qorvel_run_events(run.get(), &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0, nullptr, 0, &events,
                                    &error),
                  QORVEL_RUN_BUFFER_TOO_SMALL);
        EXPECT_EQ(static_cast<double>(events), counted);
    }
}

// Statistics and events of a file cut during their pass, or of a refused
// read: the status and step of a read, and the caller's arrays untouched.
TEST(run_file_failures, statistics_and_events_that_fail_leave_their_arrays_alone) {
    struct failure_case {
        const char* what;
        bool cut;  // else the first read is refused
        std::int32_t status;
        std::int64_t saved_step;
    };
    const failure_case cases[] = {
        {"cut inside saved step 3 during the pass", true, QORVEL_RUN_STEP_NOT_IN_FILE, 3},
        {"a refused read", false, QORVEL_RUN_READ_FAILED, 0},
    };
    const std::size_t origin = 76 + 64, block = 30 * 2 * 4;
    const double thresholds[] = {0.0, 0.0};
    for (const failure_case& c : cases)
        for (const bool events : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (events ? ", events" : ", statistics"));
            memory_file_system files;
            files.add("c.bin", combined_file(small_header(), {"A", "B"}, 6));
            std::int32_t status = -1;
            run_ptr run = open_run("c.bin", &status);
            ASSERT_EQ(status, QORVEL_RUN_OK);
            const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, 6, 1);
            if (c.cut)
                files.cut_during_read(1, origin + 3 * block + 100);
            else
                files.fail_read(1);
            std::vector<double> out(30 * 2 * QORVEL_RUN_STAT_COUNT, -7.0);
            std::int64_t count = -5;
            qorvel_run_error error;
            const std::int32_t got =
                events ? qorvel_run_events(run.get(), &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0, out.data(),
                                           30 * 2, &count, &error)
                       : qorvel_run_statistics(run.get(), &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0,
                                               out.data(), out.size(), &error);
            EXPECT_EQ(got, c.status) << error.message;
            EXPECT_EQ(error.saved_step, c.saved_step);
            EXPECT_EQ(out, std::vector<double>(out.size(), -7.0));
            EXPECT_EQ(count, -5);
        }
}

}  // namespace
