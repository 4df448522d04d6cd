// The results extraction from inside: channel 99, refused reads from the
// operating system, and the pieces behind the fast paths (the step-block
// transposition and the vector scans) against plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame/channel_table.h"
#include "frame/data_file.h"
#include "memory_file_system.h"
#include "qorvel_results.h"
#include "results/extremes.h"
#include "results/step_block.h"
#include "results/vector_level.h"
#include "run_files.h"

namespace {

using namespace qorvel::testing;

constexpr float canary = -999.5f;

struct small_run {
    std::int32_t selected = 0, nn = 3, combined = 0, nv = 2, span = 1, stride = 1;
    std::int32_t window[2] = {0, 1};
    std::vector<float> values = std::vector<float>(12, canary);
    std::vector<float> maxima = std::vector<float>(6, canary), minima = std::vector<float>(6, canary);
    std::vector<std::int32_t> max_slot = std::vector<std::int32_t>(6, -7), min_slot = std::vector<std::int32_t>(6, -7);
    std::int32_t status = -7;

    void run(const std::string& name) {
        const std::string argument = name_argument(name);
        PROCESS_ZZN(argument.data(), &selected, &nn, &combined, &nv, &span, &stride, values.data(), maxima.data(),
                    minima.data(), max_slot.data(), min_slot.data(), &status, window);
    }
};

TEST(results_extraction_channels, channel_99_is_closed_after_success_only) {
    memory_file_system files;
    files.add("run.zzn", classic_zzn(3, 2, 2));

    ASSERT_TRUE(qorvel::hold_channel(qorvel::results_side_channel));
    small_run failing;
    failing.window[1] = 5;
    failing.run("run.zzn");
    EXPECT_NE(failing.status, 0);
    EXPECT_NE(qorvel::find_channel(qorvel::results_side_channel), nullptr) << "closed after a failure";

    small_run ok;
    ok.run("run.zzn");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(qorvel::find_channel(qorvel::results_side_channel), nullptr);
    EXPECT_EQ(qorvel::find_channel(qorvel::first_data_channel), nullptr);
    EXPECT_EQ(files.open_handles(), 0);
}

// The data file goes to the lowest free channel, and only that one is
// closed by the failure report: a held channel 15 is left alone.
TEST(results_extraction_channels, a_held_channel_15_pushes_the_file_to_16) {
    memory_file_system files;
    files.add("run.zzn", classic_zzn(3, 2, 2));
    ASSERT_TRUE(qorvel::hold_channel(15));
    small_run failing;
    failing.window[1] = 5;
    failing.run("run.zzn");
    EXPECT_NE(failing.status, 0);
    EXPECT_NE(qorvel::find_channel(15), nullptr);
    EXPECT_EQ(qorvel::find_channel(16), nullptr);
    EXPECT_EQ(files.open_handles(), 0);
    qorvel::close_channel(15);
}

// A read that fails mid-window fails the call at the first record in
// window order that it did not bring, with earlier slots kept and no
// extremes. Refused by the operating system: its status. Cut by a writer
// while it copied (it brings its full count, and zeros from the cut to the
// end of the cut's page): the bytes past the new end are not taken for
// values, and the call fails as a read after the cut would. Step blocks of
// 80 kB: a stride of 2 reads one per read, a stride of 1 or -1 moves 26 per
// read.
TEST(results_extraction_failures, read_failing_mid_window) {
    const std::int32_t nn = 10000, steps = 60;
    const std::size_t block = std::size_t{nn} * 2 * 4;
    const auto steps_from = [](std::int32_t first, std::int32_t count, std::int32_t stride) {
        std::vector<std::int32_t> v;
        for (std::int32_t k = 0; k < count; ++k) v.push_back(first + k * stride);
        return v;
    };
    const struct {
        const char* proves;
        std::int32_t w1, w2, stride, failing_read;
        std::size_t cut_to;  // 0: the read is refused
        std::int32_t status;
        std::int64_t record;
        std::vector<std::int32_t> kept_steps;  // the saved steps in slots 1, 2, ...
    } cases[] = {
        {"refused: one step per read", 0, 6, 2, 3, 0, QORVEL_STATUS_READ_FAILED, 5, {0, 2}},
        {"refused: stride 1, the second read of 26 steps", 0, 59, 1, 2, 0, QORVEL_STATUS_READ_FAILED, 27,
         steps_from(0, 26, 1)},
        {"refused: stride -1, the second read, whose first step in window order is its last record", 59, 0, -1, 2,
         0, QORVEL_STATUS_READ_FAILED, 34, steps_from(59, 26, -1)},
        {"cut inside the one step read (the zeros reach the read's end)", 0, 6, 2, 3, 4 * block + 4100,
         QORVEL_STATUS_READ_PAST_END, 5, {0, 2}},
        {"cut inside the fifth of 26 steps read (the zeros end at a page inside the read)", 0, 59, 1, 2,
         30 * block + 4100, QORVEL_STATUS_READ_PAST_END, 31, steps_from(0, 30, 1)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.proves);
        memory_file_system files;
        files.add("run.zzn", classic_zzn(nn, 2, steps));
        small_run c;
        c.nn = nn;
        c.window[0] = k.w1;
        c.window[1] = k.w2;
        c.stride = k.stride;
        c.span = steps - 1;
        c.values.assign(std::size_t{nn} * 2 * steps, canary);
        c.maxima.assign(2 * nn, canary);
        c.minima.assign(2 * nn, canary);
        c.max_slot.assign(2 * nn, -7);
        c.min_slot.assign(2 * nn, -7);
        if (k.cut_to == 0)
            files.fail_read(k.failing_read);
        else
            files.cut_during_read(k.failing_read, k.cut_to);
        c.run("run.zzn");
        EXPECT_EQ(c.status, k.status);
        char line[40];
        std::snprintf(line, sizeof line, "record number %10lld", static_cast<long long>(k.record));
        EXPECT_NE(files.log().find(line), std::string::npos) << files.log();
        const std::size_t slot = 2 * nn;
        for (std::size_t s = 0; s < k.kept_steps.size(); ++s) {
            EXPECT_EQ(c.values[s * slot], tagged_value(k.kept_steps[s], 1, 1)) << "slot " << s + 1;
            EXPECT_EQ(c.values[s * slot + slot - 1], tagged_value(k.kept_steps[s], nn, 2)) << "slot " << s + 1;
        }
        for (std::size_t i = k.kept_steps.size() * slot; i < c.values.size(); ++i)
            ASSERT_EQ(c.values[i], canary) << "element " << i;
        for (float x : c.minima) ASSERT_EQ(x, canary);
        for (std::int32_t x : c.max_slot) ASSERT_EQ(x, -7);
        EXPECT_EQ(files.open_handles(), 0);
    }
}

// One node of a classic file costs about one positioned read per step, not
// one per step block page or per value.
TEST(results_extraction_failures, one_node_reads_little) {
    memory_file_system files;
    files.add("run.zzn", classic_zzn(5000, 6, 20));
    small_run c;
    c.selected = 4321;
    c.nn = 5000;
    c.nv = 6;
    c.window[1] = 19;
    c.span = 19;
    c.values.assign(5000 * 6 * 20, canary);
    c.maxima.assign(30000, canary);
    c.minima.assign(30000, canary);
    c.max_slot.assign(30000, -7);
    c.min_slot.assign(30000, -7);
    c.run("run.zzn");
    ASSERT_EQ(c.status, 0);
    EXPECT_LE(files.reads(), 20);
    EXPECT_LE(files.bytes_read(), 20u * 4096u);
    const std::size_t last = (19 * 6 + 5) * 5000 + 4320;
    EXPECT_EQ(c.values[last], tagged_value(19, 4321, 6));
}

// One node over many steps, on the three ways of reading one node: a node
// whose values are zeros (a dry node, a gate shut) asks the file's size once
// for the call, not once per step; and a writer cutting the file while a
// step is read (the read brings its full count, zeros from the cut on) still
// fails the call at that step with the earlier slots kept and every later
// element left as the caller had it.
TEST(results_extraction_failures, one_node_asks_the_size_once_and_a_cut_still_ends_it_at_its_step) {
    constexpr std::int32_t nn = 200, steps = 40, node = 77, cut_step = 23;
    const struct {
        const char* way;
        std::int32_t combined, nv;  // nv: as the call gives it; the file has six variables
    } cases[] = {{"classic node blocks", 0, 6}, {"classic one-word records", 0, 1}, {"combined words", 1, 6}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.way);
        const auto dry = [](std::int32_t t, std::int32_t j, std::int32_t v) {
            return j == node ? 0.0f : tagged_value(t, j, v);
        };
        run_header h;
        h.node_count = nn;
        h.variable_count = 6;
        const std::vector<std::string> names(6, "V");
        const auto file_of = [&](const value_source& value) {
            return k.combined ? combined_file(h, names, steps, value) : classic_zzn(nn, 6, steps, value);
        };
        const std::size_t series = std::size_t{nn} * static_cast<std::size_t>(k.nv);
        const auto call = [&](small_run& c) {
            c.selected = node;
            c.nn = nn;
            c.nv = k.nv;
            c.combined = k.combined;
            c.window[1] = steps - 1;
            c.span = steps - 1;
            c.values.assign(series * steps, canary);
            c.maxima.assign(series, canary);
            c.minima.assign(series, canary);
            c.max_slot.assign(series, -7);
            c.min_slot.assign(series, -7);
            c.run("run.bin");
        };

        {
            memory_file_system files;
            files.add("run.bin", file_of(dry));
            small_run c;
            call(c);
            ASSERT_EQ(c.status, 0);
            EXPECT_LE(files.size_queries(), 1);
            ASSERT_EQ(files.reads(), steps) << "one read per step, so that the cut below falls in step " << cut_step;
        }

        // Where the node's values of the cut step lie: the cut falls inside
        // its first word.
        const std::uint64_t origin = k.combined ? 4 * (19 + 8 * 6) : 0;
        const std::uint64_t at = origin + (std::uint64_t{cut_step} * nn + (node - 1)) * 24;
        memory_file_system files;
        files.add("run.bin", file_of(tagged_value));
        files.cut_during_read(cut_step + 1, static_cast<std::size_t>(at + 2));
        small_run c;
        call(c);
        EXPECT_EQ(c.status, QORVEL_STATUS_READ_PAST_END);
        const std::int64_t record = k.combined || k.nv == 1 ? static_cast<std::int64_t>(at / 4) + 1
                                                             : std::int64_t{cut_step} * nn + node;
        char line[40];
        std::snprintf(line, sizeof line, "record number %10lld", static_cast<long long>(record));
        EXPECT_NE(files.log().find(line), std::string::npos) << files.log();
        for (std::int32_t t = 0; t < steps; ++t)
            for (std::int32_t v = 0; v < k.nv; ++v) {
                const float got = c.values[static_cast<std::size_t>(t) * series + static_cast<std::size_t>(v) * nn + node - 1];
                ASSERT_EQ(got, t < cut_step ? tagged_value(t, node, v + 1) : canary) << "step " << t << " variable " << v;
            }
        for (float x : c.maxima) ASSERT_EQ(x, canary);
    }
}

// Adjacent steps share reads: 20 step blocks of 120 kB arrive in two reads
// of at most 2 MiB, going up or down; a stride of 2 still reads one by one.
TEST(results_extraction_failures, adjacent_steps_share_reads) {
    const struct {
        std::int32_t w1, w2, stride;
        int reads;
    } cases[] = {{0, 19, 1, 2}, {19, 0, -1, 2}, {0, 19, 2, 10}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stride);
        memory_file_system files;
        files.add("run.zzn", classic_zzn(5000, 6, 20));
        small_run c;
        c.nn = 5000;
        c.nv = 6;
        c.window[0] = k.w1;
        c.window[1] = k.w2;
        c.stride = k.stride;
        c.span = 19;
        c.values.assign(5000 * 6 * 20, canary);
        c.maxima.assign(30000, canary);
        c.minima.assign(30000, canary);
        c.max_slot.assign(30000, -7);
        c.min_slot.assign(30000, -7);
        c.run("run.zzn");
        ASSERT_EQ(c.status, 0);
        EXPECT_EQ(files.reads(), k.reads);
        const std::int32_t last_step = k.w1 + (k.reads == 2 ? 19 : 9) * k.stride;
        const std::size_t last_slot = k.reads == 2 ? 19 : 9;
        EXPECT_EQ(c.values[last_slot * 30000 + 5 * 5000 + 4999], tagged_value(last_step, 5000, 6));
        EXPECT_EQ(c.values[last_slot * 30000], tagged_value(last_step, 1, 1));
    }
}

// --- the transposition ----------------------------------------------------

TEST(step_block, runs_starting_and_ending_inside_a_node) {
    for (std::int64_t nv : {1, 2, 3, 5, 6, 7, 8, 11}) {
        const std::int64_t nn = 9;
        std::vector<float> block(static_cast<std::size_t>(nn * nv));
        for (std::size_t w = 0; w < block.size(); ++w) block[w] = static_cast<float>(w);
        // Cut the block into uneven runs and move them one after another.
        std::vector<float> slot(block.size() + 1, canary);
        qorvel::block_position at{0, 0, nn, nv};
        std::int64_t done = 0;
        for (std::int64_t run : {std::int64_t{1}, nv + 1, 2 * nv - 1, std::int64_t{3}, nn * nv}) {
            const std::int64_t n = std::min(run, nn * nv - done);
            at = qorvel::scatter_block_words(reinterpret_cast<const unsigned char*>(block.data() + done), n, at,
                                             reinterpret_cast<unsigned char*>(slot.data()));
            done += n;
        }
        ASSERT_EQ(done, nn * nv);
        for (std::int64_t j = 0; j < nn; ++j)
            for (std::int64_t v = 0; v < nv; ++v)
                EXPECT_EQ(slot[static_cast<std::size_t>(v * nn + j)], static_cast<float>(j * nv + v))
                    << "NV " << nv << " node " << j << " variable " << v;
        EXPECT_EQ(slot.back(), canary);
    }
}

// --- the vector scans against the plain rule -------------------------------

struct scan_result {
    std::vector<float> minima, maxima;
    std::vector<std::int32_t> min_slot, max_slot;
};

scan_result scan(const std::vector<float>& values, std::int64_t nn, std::int64_t nv, std::int64_t m) {
    const auto series = static_cast<std::size_t>(nn * nv);
    scan_result r{std::vector<float>(series), std::vector<float>(series), std::vector<std::int32_t>(series),
                  std::vector<std::int32_t>(series)};
    std::vector<unsigned char> scratch(qorvel::extremes_scratch_bytes(nn * nv) + 64);
    void* aligned = scratch.data() + (64 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 64) % 64;
    qorvel::compute_extremes({reinterpret_cast<const unsigned char*>(values.data()), nn, nv, m, r.maxima.data(),
                              r.minima.data(), r.max_slot.data(), r.min_slot.data()},
                             aligned);
    return r;
}

scan_result plain_scan(const std::vector<float>& values, std::size_t series, std::int64_t m) {
    scan_result r;
    for (std::size_t k = 0; k < series; ++k) {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        std::int32_t lo_slot = 1, hi_slot = 1;
        for (std::int64_t s = 1; s <= m; ++s) {
            const float x = values[static_cast<std::size_t>(s - 1) * series + k];
            if (x < lo) lo = x, lo_slot = static_cast<std::int32_t>(s);
            if (x > hi) hi = x, hi_slot = static_cast<std::int32_t>(s);
        }
        r.minima.push_back(lo);
        r.maxima.push_back(hi);
        r.min_slot.push_back(lo_slot);
        r.max_slot.push_back(hi_slot);
    }
    return r;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

// Values from a small set, so ties, signed zeros, NaN and infinities are
// frequent.
std::vector<float> awkward_values(std::size_t count, unsigned seed) {
    const float pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          3.4028235e38f, -3.4028235e38f, 1e-45f};
    std::mt19937 random(seed);
    std::vector<float> values(count);
    for (float& x : values) x = pool[random() % (sizeof pool / sizeof pool[0])];
    return values;
}

// The wide scan must not be skipped where the processor has it, Windows
// included, or the comparison below would prove nothing about it.
TEST(extremes_scan, the_wide_scan_runs_where_the_processor_has_it) {
    qorvel::cap_vector_level(qorvel::vector_level::avx2);
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    EXPECT_EQ(qorvel::vector_level_now(), qorvel::vector_level::avx2);
}

TEST(extremes_scan, every_code_path_matches_the_plain_rule) {
    const struct {
        const char* proves;
        std::int64_t nn, nv, m;
    } shapes[] = {
        {"fewer series than one vector", 3, 1, 9},
        {"a band with a ragged end", 37, 29, 6},
        {"several bands", 1500, 3, 5},
        {"more series than are held at once: one scan per array", 300001, 1, 3},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.proves);
        const auto series = static_cast<std::size_t>(shape.nn * shape.nv);
        const std::vector<float> values = awkward_values(series * static_cast<std::size_t>(shape.m), 7);
        const scan_result expected = plain_scan(values, series, shape.m);
        for (qorvel::vector_level cap :
             {qorvel::vector_level::scalar, qorvel::vector_level::baseline, qorvel::vector_level::avx2}) {
            SCOPED_TRACE(static_cast<int>(cap));
            qorvel::cap_vector_level(cap);
            const scan_result got = scan(values, shape.nn, shape.nv, shape.m);
            EXPECT_TRUE(same_bits(got.minima, expected.minima));
            EXPECT_TRUE(same_bits(got.maxima, expected.maxima));
            EXPECT_EQ(got.min_slot, expected.min_slot);
            EXPECT_EQ(got.max_slot, expected.max_slot);
        }
        qorvel::cap_vector_level(qorvel::vector_level::avx2);
    }
}

// Where every slot is a step read whole, the scan takes the step blocks from
// the read scratch in file order and the slots are stored past the caches
// when aligned: values and extremes stay those of the plain rule, bit for
// bit, for every scan, both layouts, strides 1, -1 and 2, aligned or not.
TEST(extremes_scan, step_blocks_scanned_from_the_read_scratch) {
    const float pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    const value_source awkward = [&](std::int32_t t, std::int32_t j, std::int32_t v) {
        const std::uint32_t h = static_cast<std::uint32_t>(t * 7919 + j * 104729 + v * 1299709) * 2654435761u;
        return pool[(h >> 7) % (sizeof pool / sizeof pool[0])];
    };
    const std::int32_t steps = 40, nv = 3;
    for (const bool combined : {false, true})
        for (const std::int32_t nn : {8, 5})
            for (const std::int32_t stride : {1, -1, 2})
                for (const std::size_t misalign : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "combined " << combined << " NN " << nn << " stride " << stride
                                                    << " misaligned by " << misalign);
                    memory_file_system files;
                    run_header h;
                    h.node_count = nn;
                    h.variable_count = nv;
                    files.add("run", combined ? combined_file(h, {"a", "b", "c"}, steps, awkward)
                                              : classic_zzn(nn, nv, steps, awkward));
                    small_run c;
                    c.nn = nn;
                    c.nv = nv;
                    c.combined = combined;
                    c.stride = stride;
                    c.window[0] = stride > 0 ? 0 : steps - 1;
                    c.window[1] = stride > 0 ? steps - 1 : 0;
                    const std::int32_t n = stride == 2 ? steps / 2 : steps;
                    c.span = n - 1;
                    const auto series = static_cast<std::size_t>(nn * nv);
                    std::vector<float> expected_values(series * static_cast<std::size_t>(n));
                    for (std::int32_t s = 0; s < n; ++s)
                        for (std::int32_t v = 0; v < nv; ++v)
                            for (std::int32_t j = 0; j < nn; ++j)
                                expected_values[static_cast<std::size_t>((s * nv + v) * nn + j)] =
                                    awkward(c.window[0] + s * stride, j + 1, v + 1);
                    const scan_result expected = plain_scan(expected_values, series, n);
                    for (qorvel::vector_level cap :
                         {qorvel::vector_level::scalar, qorvel::vector_level::baseline, qorvel::vector_level::avx2}) {
                        SCOPED_TRACE(static_cast<int>(cap));
                        qorvel::cap_vector_level(cap);
                        c.values.assign(expected_values.size() + 4, canary);
                        c.maxima.assign(series, canary);
                        c.minima.assign(series, canary);
                        c.max_slot.assign(series, -7);
                        c.min_slot.assign(series, -7);
                        // The routine sees the array from element `misalign` on.
                        std::vector<float> all(c.values);
                        const std::string argument = name_argument("run");
                        PROCESS_ZZN(argument.data(), &c.selected, &c.nn, &c.combined, &c.nv, &c.span, &c.stride,
                                    all.data() + misalign, c.maxima.data(), c.minima.data(), c.max_slot.data(),
                                    c.min_slot.data(), &c.status, c.window);
                        ASSERT_EQ(c.status, 0);
                        EXPECT_TRUE(same_bits(std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(misalign),
                                                                 all.begin() + static_cast<std::ptrdiff_t>(
                                                                                   misalign + expected_values.size())),
                                              expected_values));
                        EXPECT_TRUE(same_bits(c.minima, expected.minima));
                        EXPECT_TRUE(same_bits(c.maxima, expected.maxima));
                        EXPECT_EQ(c.min_slot, expected.min_slot);
                        EXPECT_EQ(c.max_slot, expected.max_slot);
                    }
                    qorvel::cap_vector_level(qorvel::vector_level::avx2);
                }
}

// Results are written array by array, minima first: where a host hands the
// same memory for two results, the later array is what remains.
TEST(extremes_scan, arrays_are_written_one_after_another) {
    const std::vector<float> values = {1.0f, 5.0f, 3.0f, 2.0f};  // NN 2, two slots
    std::vector<float> shared(2, canary);
    std::vector<std::int32_t> slots(2, -7);
    std::vector<unsigned char> scratch(qorvel::extremes_scratch_bytes(2) + 64);
    void* aligned = scratch.data() + (64 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 64) % 64;
    qorvel::compute_extremes({reinterpret_cast<const unsigned char*>(values.data()), 2, 1, 2, shared.data(),
                              shared.data(), slots.data(), slots.data()},
                             aligned);
    EXPECT_EQ(shared, (std::vector<float>{3.0f, 5.0f}));       // maxima after minima
    EXPECT_EQ(slots, (std::vector<std::int32_t>{2, 1}));        // max_slot after min_slot
}

}  // namespace
