// probes_during_reads.cpp - the five fixed-value probes on several threads
// while the readers run on another.
//
// The probes promise to touch nothing but their argument, so a host may call
// them at any time. Built with ThreadSanitizer (the linux-tsan preset), any
// shared state they touched would be reported as a race; in every other
// build this still checks that the values stay right under contention.
// Prints the calls made; exits non-zero on a wrong value or status.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "header_calls.h"
#include "qorvel_results.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

constexpr int probe_threads = 3;
constexpr int reader_rounds = 60;
constexpr long least_probe_rounds = 2000;

std::atomic<bool> readers_done{false};
std::atomic<long> probe_rounds{0};
std::atomic<long> wrong_probe_values{0};

void call_probes() {
    long rounds = 0;
    while (!readers_done.load(std::memory_order_relaxed) || rounds < least_probe_rounds) {
        std::int32_t integer = 0, logical = 0, array[4] = {};
        float real = 0.0f;
        char text[2] = {'a', 'b'};
        DUMMY_INTEGER(&integer);
        DUMMY_REAL(&real);
        DUMMY_LOGICAL(&logical);
        DUMMY_CHAR(text);
        DUMMY_ARRAY(array);
        const bool right = integer == 73 && real == 73.0f && logical == -1 && text[0] == 'X' && text[1] == 'b' &&
                           array[0] == 11 && array[1] == 21 && array[2] == 12 && array[3] == 22;
        if (!right) wrong_probe_values.fetch_add(1);
        ++rounds;
    }
    probe_rounds.fetch_add(rounds);
}

// One round of every reader, a failing one included so the error log is
// written too. Returns the number of calls whose status was not the one
// expected.
int read_everything(int round) {
    int wrong = 0;
    const header_outputs header = call_header_routine(PROCESS_ZZL, "run.zzl", 0);
    wrong += header.status != 0;
    const header_outputs preset = call_header_routine(DUMMY_STRING, "run.dat", -1);
    wrong += preset.status != 0;
    const header_outputs missing = call_header_routine(PROCESS_ZZL, "missing" + std::to_string(round) + ".zzl", 0);
    wrong += missing.status != QORVEL_STATUS_OPEN_NOT_FOUND;

    std::int32_t status = -7, node_count = 3, label_length = 12, variable_count = 2;
    const qorvel_flag32 combined = -1, classic = 0;
    std::vector<char> labels(12 * 3), names(32 * 2);
    const std::string zzl = name_argument("run.zzl"), zzn = name_argument("run.zzn"), dat = name_argument("run.dat");
    PROCESS_LABELS(zzl.data(), &node_count, labels.data(), &label_length, &status);
    wrong += status != 0;
    PROCESS_VARS(dat.data(), &variable_count, names.data(), &combined, &status);
    wrong += status != 0;

    const float hours[2] = {0.0f, 1.0f};
    const std::int32_t steps[2] = {1, 0}, first_step = 1, last_step = 101;
    const float time_step = 60.0f, save_interval = 300.0f;
    std::int32_t window[2] = {-1, -1};
    PREPROCESS_ZZN(hours, steps, &time_step, &first_step, &last_step, &save_interval, window);

    std::int32_t selected = 0, span = 9, stride = 1, zzn_window[2] = {0, 9};
    std::vector<float> values(3 * 2 * 10), maxima(6), minima(6);
    std::vector<std::int32_t> max_slot(6), min_slot(6);
    PROCESS_ZZN(zzn.data(), &selected, &node_count, &classic, &variable_count, &span, &stride, values.data(),
                maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, zzn_window);
    wrong += status != 0 || values[0] != tagged_value(0, 1, 1);
    PROCESS_ZZN(dat.data(), &selected, &node_count, &combined, &variable_count, &span, &stride, values.data(),
                maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, zzn_window);
    wrong += status != 0;
    return wrong;
}

}  // namespace

int main() {
    scratch_directory dir;
    run_header header;
    write_file("run.zzl", classic_zzl(header, {"N1", "N2", "N3"}));
    write_file("run.zzn", classic_zzn(3, 2, 10));
    write_file("run.dat", combined_file(header, {"Flow", "Stage"}, 10));

    std::vector<std::thread> probes;
    for (int i = 0; i < probe_threads; ++i) probes.emplace_back(call_probes);
    int wrong_statuses = 0;
    for (int round = 0; round < reader_rounds; ++round) wrong_statuses += read_everything(round);
    readers_done = true;
    for (std::thread& t : probes) t.join();

    std::printf("%d reader rounds (7 reader calls each), %ld probe rounds (5 probe calls each) on %d threads\n",
                reader_rounds, probe_rounds.load(), probe_threads);
    std::printf("wrong statuses: %d, wrong probe values: %ld\n", wrong_statuses, wrong_probe_values.load());
    return wrong_statuses == 0 && wrong_probe_values.load() == 0 ? 0 : 1;
}
