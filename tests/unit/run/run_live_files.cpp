// run_live_files.cpp - run handles on files that a running simulation keeps
// changing.
//
//   run_live_files [SECONDS]                    reader: for each layout and
//                                               each sharing mode, starts a
//                                               writer and loops over the
//                                               run-handle calls
//   run_live_files --writer LAYOUT MODE SECONDS  one writer (live_writer.h)
//
// The reader keeps one handle open for a while (refreshing it before each
// round, and letting it go when refresh finds another run in its place)
// and opens a fresh one every round; each gets describe, step_times,
// read and envelope over all its steps. Checked: no crash, no hang (the
// loop is bounded and ctest puts a timeout on it), each call's status is
// one its contract allows and the error record repeats it, a description
// the writer's headers allow, exact step times, read values that the file
// held at their place, extremes found among them, and a writer that never
// fails because of the reader. A host that holds a handle keeps the file
// open; Windows then refuses to rename over it, so the kept handle is let
// go every 100 ms, long enough for the writer's retries to get through.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "live_writer.h"
#include "qorvel_run.h"
#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
using live::layout;
using clock_type = std::chrono::steady_clock;

constexpr float canary = -999.5f;

struct tally {
    long long calls = 0, successes = 0, wrong = 0;
    std::map<std::string, long long> refusals;  // "call status" -> count

    void complain(const char* what, std::int32_t status, long long detail = 0) {
        ++wrong;
        if (wrong <= 10) std::fprintf(stderr, "wrong: %s (status %d, %lld)\n", what, status, detail);
    }
    // Counts the call; false (and a complaint) when the status is not one
    // of `allowed` or the error record says something else.
    bool outcome(const char* call, std::int32_t status, std::initializer_list<std::int32_t> allowed,
                 const qorvel_run_error* error = nullptr) {
        ++calls;
        bool known = false;
        for (std::int32_t a : allowed) known = known || a == status;
        if (!known) {
            complain(call, status);
            return false;
        }
        if (error != nullptr && error->status != status) complain("error record's status", error->status, status);
        if (status == QORVEL_RUN_OK) {
            ++successes;
            return true;
        }
        ++refusals[std::string(call) + " " + qorvel_run_status_text(status)];
        return false;
    }
};

class reader {
public:
    reader(layout l, tally& t) : layout_(l), origin_(live::results_origin(l)), tally_(t) {}

    // describe, step_times, read and envelope on one handle.
    void exercise(qorvel_run* run) {
        qorvel_run_info info;
        if (!tally_.outcome("describe", qorvel_run_describe(run, &info), {QORVEL_RUN_OK})) return;
        if (!description_right(info)) {
            tally_.complain("description never written", info.node_count, info.step_count);
            return;
        }
        const std::int64_t steps = info.step_count;
        check_step_times(run, steps);
        if (steps == 0) return;

        const std::size_t per_step = static_cast<std::size_t>(info.node_count) * info.variable_count;
        const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, steps, 1);
        std::vector<float> values(per_step * static_cast<std::size_t>(steps), canary);
        qorvel_run_error error;
        const std::int32_t status = qorvel_run_read(run, &all, values.data(), values.size(), &error);
        std::size_t filled = values.size();
        if (!tally_.outcome("read", status, {QORVEL_RUN_OK, QORVEL_RUN_STEP_NOT_IN_FILE, QORVEL_RUN_READ_FAILED},
                            &error)) {
            // The steps before the failing one are filled.
            if (status != QORVEL_RUN_STEP_NOT_IN_FILE) return;
            if (error.saved_step < 0 || error.saved_step >= steps) {
                tally_.complain("failing step outside the selection", status, error.saved_step);
                return;
            }
            filled = per_step * static_cast<std::size_t>(error.saved_step);
        }
        for (std::size_t i = 0; i < filled; ++i)
            if (values[i] == canary) return tally_.complain("value left unread", status, static_cast<long long>(i));
        const std::size_t wrong =
            live::first_wrong_value(values.data(), filled, 0, canary);
        if (wrong != filled) tally_.complain("value never at its place", status, static_cast<long long>(wrong));

        check_envelope(run, all, per_step);
    }

    tally& counts() { return tally_; }

private:
    bool description_right(const qorvel_run_info& info) const {
        const std::int32_t expected_layout =
            layout_ == layout::classic ? QORVEL_RUN_LAYOUT_CLASSIC : QORVEL_RUN_LAYOUT_COMBINED;
        const std::uint64_t block =
            4 * static_cast<std::uint64_t>(info.node_count) * static_cast<std::uint64_t>(info.variable_count);
        return info.layout == expected_layout && (info.node_count == 3 || info.node_count == 5) &&
               info.variable_count == live::variables && info.time_step == 60.0f && info.steps_per_save == 5 &&
               info.first_step == 1 && (info.last_step == 101 || info.last_step == 102) && info.step_count >= 0 &&
               info.results_file_bytes >= origin_ &&
               static_cast<std::uint64_t>(info.step_count) == (info.results_file_bytes - origin_) / block;
    }

    // Saved step i is time step 1 + 5 i, 60 s each.
    void check_step_times(qorvel_run* run, std::int64_t steps) {
        std::vector<double> seconds(static_cast<std::size_t>(steps) + 1, -1.0);
        const std::int32_t status = qorvel_run_step_times(run, 0, steps + 1, seconds.data());
        if (!tally_.outcome("step_times", status, {QORVEL_RUN_OK})) return;
        for (std::size_t i = 0; i < seconds.size(); ++i)
            if (seconds[i] != 300.0 * static_cast<double>(i))
                return tally_.complain("step time", status, static_cast<long long>(i));
    }

    // Each extreme must be a value the file held where the envelope says it
    // was: at its step, node and variable.
    void check_envelope(qorvel_run* run, const qorvel_run_selection& all, std::size_t per_step) {
        std::vector<float> maxima(per_step, canary), minima(per_step, canary);
        std::vector<std::int64_t> max_steps(per_step, -1), min_steps(per_step, -1);
        qorvel_run_error error;
        const std::int32_t status =
            qorvel_run_envelope(run, &all, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error);
        if (!tally_.outcome("envelope", status, {QORVEL_RUN_OK, QORVEL_RUN_STEP_NOT_IN_FILE, QORVEL_RUN_READ_FAILED},
                            &error))
            return;
        for (std::size_t i = 0; i < per_step; ++i) {
            const std::int64_t where[2] = {max_steps[i], min_steps[i]};
            const float value[2] = {maxima[i], minima[i]};
            for (int k = 0; k < 2; ++k) {
                if (where[k] < 0 || where[k] >= all.step_count)
                    return tally_.complain("extreme's step outside the selection", status, where[k]);
                const std::uint64_t word = static_cast<std::uint64_t>(where[k]) * per_step + i;
                if (live::first_wrong_value(&value[k], 1, word, canary) != 1 ||
                    value[k] == canary)
                    return tally_.complain("extreme never at its place", status, static_cast<long long>(i));
            }
            if (!(maxima[i] >= minima[i])) return tally_.complain("maximum below minimum", status);
        }
    }

    layout layout_;
    std::uint64_t origin_;
    tally& tally_;
};

// Opens the run as a host would name it: the classic pair by its header file.
run_ptr open_live(layout l, tally& t) {
    std::int32_t status = -1;
    qorvel_run_error error;
    run_ptr run = open_run(live::header_file(l), &status, &error);
    t.outcome("open", status,
              {QORVEL_RUN_OK, QORVEL_RUN_NOT_FOUND, QORVEL_RUN_ACCESS_DENIED, QORVEL_RUN_OPEN_FAILED,
               QORVEL_RUN_BAD_HEADER, QORVEL_RUN_TRUNCATED, QORVEL_RUN_READ_FAILED},
              &error);
    if ((status == QORVEL_RUN_OK) != (run != nullptr)) t.complain("handle and status disagree", status);
    return run;
}

void read_beside_writer(layout l, double seconds, tally& t) {
    reader r(l, t);
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    run_ptr kept;
    auto kept_since = clock_type::now();
    while (clock_type::now() < end) {
        if (kept != nullptr && clock_type::now() - kept_since > std::chrono::milliseconds(100)) {
            kept.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (kept == nullptr) {
            kept = open_live(l, t);
            kept_since = clock_type::now();
        }
        if (kept != nullptr) {
            std::int64_t steps = -1;
            qorvel_run_error error;
            const std::int32_t refreshed = qorvel_run_refresh(kept.get(), &steps, &error);
            if (t.outcome("refresh", refreshed, {QORVEL_RUN_OK, QORVEL_RUN_READ_FAILED, QORVEL_RUN_REPLACED}, &error) &&
                steps < 0)
                t.complain("refresh gave a negative step count", 0, steps);
            if (refreshed == QORVEL_RUN_REPLACED) {
                // The writer's next round has other nodes: a host opens it anew.
                kept.reset();
                continue;
            }
            r.exercise(kept.get());
        }
        run_ptr fresh = open_live(l, t);
        if (fresh != nullptr) r.exercise(fresh.get());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int writer_code = live::writer_main(argc, argv);
    if (writer_code >= 0) return writer_code;

    const double seconds = argc == 2 ? std::atof(argv[1]) : 2.0;
    if (argc > 2 || !(seconds > 0.0)) {
        std::fprintf(stderr,
                     "usage: run_live_files [SECONDS] | run_live_files --writer classic|combined "
                     "shared|read-only SECONDS\n");
        return 2;
    }
    scratch_directory dir;
    int failures = 0;
    for (const layout l : {layout::classic, layout::combined}) {
        live::write_first_files(l);
        for (const bool full_sharing : {true, false}) {
            live::writer_process writer(l, full_sharing, seconds);
            tally t;
            read_beside_writer(l, seconds + 0.5, t);
            const int code = writer.wait();
            std::printf("%s reader beside the %s writer: %lld calls, %lld succeeded, %lld wrong\n",
                        live::layout_name(l), full_sharing ? "shared" : "read-only", t.calls, t.successes, t.wrong);
            for (const auto& [what, count] : t.refusals) std::printf("  %s: %lld\n", what.c_str(), count);
            std::fflush(stdout);
            if (code != 0 || t.wrong != 0) ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
