// Header words set to boundary values, then every reader called the way a
// host calls them: with the counts and times that the header query hands
// back, and buffers sized from them. Whatever the header says, no reader
// writes outside the host's buffers, leaves a file open or returns a status
// that the header does not document, and a failure's log names its status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "header_calls.h"
#include "memory_file_system.h"
#include "qorvel_results.h"
#include "run_files.h"

namespace {

using namespace qorvel::testing;

constexpr std::uint32_t boundary_words[] = {
    0u, 0xFFFFFFFFu /* -1 */, 1u, 0x80000000u /* INT32_MIN */, 0x7FFFFFFFu /* INT32_MAX */,
    0x7FC00000u /* NaN */, 0x7F800000u /* +inf */, 0x40000000u /* a huge count */, 65536u,
};

// Past these a host could not (or would not) allocate its arrays, and a
// real one would stop there: the call is skipped.
constexpr std::int64_t largest_host_array = std::int64_t{1} << 22;

// A host array between guard bands.
class guarded {
public:
    explicit guarded(std::int64_t bytes) : storage_(static_cast<std::size_t>(bytes) + 2 * band, 0xA5) {}
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(storage_.data() + band);
    }
    bool intact() const {
        for (std::size_t i = 0; i < band; ++i)
            if (storage_[i] != 0xA5 || storage_[storage_.size() - 1 - i] != 0xA5) return false;
        return true;
    }

private:
    static constexpr std::size_t band = 64;
    std::vector<unsigned char> storage_;
};

bool documented(std::int32_t status) {
    return status == 0 || (status >= 101 && status <= 108) || (status >= 201 && status <= 206) ||
           status == QORVEL_STATUS_BAD_LABEL_LENGTH;
}

struct tally {
    long long files = 0, calls = 0, skipped = 0;
};

// After a failed open or read, the log reports that status.
void check_log(const memory_file_system& files, std::int32_t status, const char* what) {
    if (status == 0 || status == QORVEL_STATUS_BAD_LABEL_LENGTH) return;
    char line[64];
    std::snprintf(line, sizeof line, "i/o error status %7d", static_cast<int>(status));
    ASSERT_NE(files.log().find(line), std::string::npos) << what << ": " << files.log();
}

// The host's whole road over one (corrupted) run: header, names or labels,
// window, results.
void host_road(const memory_file_system& files, const std::string& header_file, const std::string& results_file,
               qorvel_flag32 combined, tally& t) {
    const std::string header_name = name_argument(header_file), results_name = name_argument(results_file);
    guarded title(128), ints(4 * 5), reals(4 * 2), extra(4 * 5);
    std::int32_t status = -7;
    auto* i = ints.as<std::int32_t>();  // node_count, label_length, first_step, last_step, variable_count
    auto* r = reals.as<float>();        // time_step, save_interval
    PROCESS_ZZL(header_name.data(), title.as<char>(), &i[0], &i[1], &r[0], &i[2], &i[3], &r[1], &combined, &i[4],
                extra.as<std::int32_t>(), &status);
    ++t.calls;
    for (const guarded* b : {&title, &ints, &reals, &extra}) ASSERT_TRUE(b->intact()) << "PROCESS_ZZL";
    ASSERT_TRUE(documented(status));
    check_log(files, status, "PROCESS_ZZL");
    if (status != 0) return;
    const std::int32_t node_count = i[0], label_length = i[1], first_step = i[2], last_step = i[3],
                       variable_count = i[4];
    const float time_step = r[0], save_interval = r[1];

    if (combined) {
        if (variable_count <= largest_host_array / 32) {
            guarded names(32 * std::max<std::int64_t>(variable_count, 0));
            PROCESS_VARS(header_name.data(), &variable_count, names.as<char>(), &combined, &status);
            ++t.calls;
            ASSERT_TRUE(names.intact()) << "PROCESS_VARS, " << variable_count << " names";
            ASSERT_TRUE(documented(status));
            check_log(files, status, "PROCESS_VARS");
        } else {
            ++t.skipped;
        }
    } else if (node_count <= largest_host_array / 12) {
        guarded labels(12 * std::max<std::int64_t>(node_count, 0));
        PROCESS_LABELS(header_name.data(), &node_count, labels.as<char>(), &label_length, &status);
        ++t.calls;
        ASSERT_TRUE(labels.intact()) << "PROCESS_LABELS, " << node_count << " labels of " << label_length;
        ASSERT_TRUE(documented(status));
        check_log(files, status, "PROCESS_LABELS");
    } else {
        ++t.skipped;
    }

    // The whole run, as a host asks for it: hours 0 to 10^6.
    const float hours[2] = {0.0f, 1.0e6f};
    const std::int32_t steps[2] = {1, 0};
    std::int32_t window[2] = {0, 0};
    PREPROCESS_ZZN(hours, steps, &time_step, &first_step, &last_step, &save_interval, window);
    ++t.calls;

    const std::int64_t series = std::int64_t{std::max(node_count, 0)} * std::max(variable_count, 0);
    std::int64_t span = std::int64_t{window[1]} - window[0];
    if (span < 0 || series * (span + 1) > largest_host_array) span = 0;  // the host asks for one step instead
    if (series > largest_host_array) {
        ++t.skipped;
        return;
    }
    const std::int32_t window_span = static_cast<std::int32_t>(span), stride = 1, selected = 0;
    const std::int32_t indices[2] = {window[0], static_cast<std::int32_t>(window[0] + span)};
    guarded values(4 * series * (span + 1)), maxima(4 * series), minima(4 * series), max_slot(4 * series),
        min_slot(4 * series);
    PROCESS_ZZN(results_name.data(), &selected, &node_count, &combined, &variable_count, &window_span, &stride,
                values.as<float>(), maxima.as<float>(), minima.as<float>(), max_slot.as<std::int32_t>(),
                min_slot.as<std::int32_t>(), &status, indices);
    ++t.calls;
    for (const guarded* b : {&values, &maxima, &minima, &max_slot, &min_slot})
        ASSERT_TRUE(b->intact()) << "PROCESS_ZZN, " << node_count << " x " << variable_count << " over "
                                 << indices[0] << ".." << indices[1];
    ASSERT_TRUE(documented(status));
    check_log(files, status, "PROCESS_ZZN");
}

TEST(header_corruption, every_header_word_at_every_boundary_value) {
    tally t;
    run_header header = sample_header();
    header.node_count = 5;
    header.variable_count = 3;
    std::vector<std::string> labels;
    for (int n = 1; n <= 5; ++n) labels.push_back("N" + std::to_string(n));
    const bytes zzl = classic_zzl(header, labels);
    const bytes zzn = classic_zzn(5, 6, 20);
    const bytes dat = combined_file(header, {"Flow", "Stage", "Speed"}, 20);

    struct layout {
        const char* why;
        const bytes* header_file;
        std::string header_name;
        std::string results_name;
        qorvel_flag32 combined;
        std::size_t header_words;
    } const layouts[] = {
        {"classic, 128-byte records", &zzl, "run.zzl", "run.zzn", 0, 160},
        {"classic, 4-byte words", &zzl, "run.hdr", "run.zzn", 0, 160},
        {"combined", &dat, "run.dat", "run.dat", -1, 19},
    };
    for (const layout& l : layouts) {
        for (std::size_t word = 0; word < l.header_words; ++word) {
            for (const std::uint32_t value : boundary_words) {
                SCOPED_TRACE(std::string(l.why) + ", word " + std::to_string(word + 1) + " = " +
                             std::to_string(static_cast<std::int32_t>(value)));
                bytes file = *l.header_file;
                std::memcpy(file.data() + 4 * word, &value, 4);
                memory_file_system files;
                files.add(l.header_name, file);
                if (!l.combined) files.add(l.results_name, zzn);
                ++t.files;
                host_road(files, l.header_name, l.results_name, l.combined, t);
                ASSERT_EQ(files.open_handles(), 0);
                if (HasFatalFailure()) return;
            }
        }
    }
    std::printf("header corruption: %lld files, %lld calls, %lld calls a host could not size skipped\n", t.files,
                t.calls, t.skipped);
}

}  // namespace
