// run_envelope.cpp - maxima and minima of selected series, read and scanned
// a batch of steps at a time.
//
// The scan is the legacy extremes scan (results/extremes.h), fed rows of
// the selection as its step blocks (one variable per series, so block order
// is series order) instead of slots of a host's value array, so both give
// the same values and steps bit for bit. Its slot numbers (from 1, 32-bit) map
// back to saved-step indices; a selection of more steps than a slot number
// holds is scanned in segments whose results are folded by the same strict
// comparisons (a later segment wins only when strictly better). Where the
// legacy scan gives a series of no value an extreme (+-inf, +-3.4e38 at the
// first slot), the run handle gives NaN at step -1.
#include <algorithm>
#include <limits>
#include <new>

#include "results/extremes.h"
#include "run/run_operations.h"
#include "run/selection.h"

namespace qorvel::run {

namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t no_step = -1;
// Rows of a batch: read together, then scanned together while in cache.
constexpr std::uint64_t batch_bytes = std::uint64_t{1} << 22;
constexpr std::int64_t segment_slots = std::int64_t{1} << 30;
constexpr std::align_val_t scan_alignment{64};

// Per-call working memory, freed on every way out.
struct envelope_memory {
    float* maxima = nullptr;
    float* minima = nullptr;
    std::int64_t* max_steps = nullptr;
    std::int64_t* min_steps = nullptr;
    bool* valued = nullptr;  // per series: some segment held a value
    unsigned char* batch = nullptr;
    void* scan_scratch = nullptr;
    float* band_maxima = nullptr;
    float* band_minima = nullptr;
    std::int32_t* band_max_slots = nullptr;
    std::int32_t* band_min_slots = nullptr;
    const unsigned char** rows = nullptr;

    ~envelope_memory() {
        delete[] maxima;
        delete[] minima;
        delete[] max_steps;
        delete[] min_steps;
        delete[] valued;
        delete[] batch;
        ::operator delete[](scan_scratch, scan_alignment);
        delete[] band_maxima;
        delete[] band_minima;
        delete[] band_max_slots;
        delete[] band_min_slots;
        delete[] rows;
    }

    // The running results are kept only for the outputs asked for, so the
    // memory a call takes follows the arrays its caller provides.
    bool take(std::int64_t series, std::int64_t band, std::int64_t batch_rows, bool want_maxima,
              bool want_minima) noexcept {
        const auto n = static_cast<std::size_t>(series);
        const auto b = static_cast<std::size_t>(band);
        if (want_maxima) {
            maxima = new (std::nothrow) float[n];
            max_steps = new (std::nothrow) std::int64_t[n];
        }
        if (want_minima) {
            minima = new (std::nothrow) float[n];
            min_steps = new (std::nothrow) std::int64_t[n];
        }
        valued = new (std::nothrow) bool[n]();
        batch = new (std::nothrow) unsigned char[4 * b * static_cast<std::size_t>(batch_rows)];
        scan_scratch = ::operator new[](extremes_scratch_bytes(band), scan_alignment, std::nothrow);
        band_maxima = new (std::nothrow) float[b];
        band_minima = new (std::nothrow) float[b];
        band_max_slots = new (std::nothrow) std::int32_t[b];
        band_min_slots = new (std::nothrow) std::int32_t[b];
        rows = new (std::nothrow) const unsigned char*[static_cast<std::size_t>(batch_rows)];
        if (rows != nullptr)
            for (std::int64_t k = 0; k < batch_rows; ++k) rows[k] = batch + 4 * b * static_cast<std::size_t>(k);
        return (!want_maxima || (maxima && max_steps)) && (!want_minima || (minima && min_steps)) && valued && batch &&
               scan_scratch && band_maxima && band_minima && band_max_slots && band_min_slots && rows;
    }
};

// Folds one segment's results for series [begin, begin + band) into the
// call's running results. The scan leaves a segment of NaNs only with its
// maximum below its minimum (-inf, +inf), which no value can give; such a
// segment is not folded, so a series of no value keeps its running
// results unset until marked by mark_no_value.
void fold_segment(const envelope_memory& m, const checked_selection& c, std::int64_t origin, std::int64_t begin,
                  std::int64_t band) noexcept {
    for (std::int64_t k = 0; k < band; ++k) {
        const std::int64_t at = begin + k;
        if (!(m.band_maxima[k] >= m.band_minima[k])) continue;
        const bool first_value = !m.valued[at];
        m.valued[at] = true;
        const std::int64_t max_step = c.step(origin + m.band_max_slots[k] - 1);
        const std::int64_t min_step = c.step(origin + m.band_min_slots[k] - 1);
        if (m.maxima != nullptr && (first_value || m.band_maxima[k] > m.maxima[at])) {
            m.maxima[at] = m.band_maxima[k];
            m.max_steps[at] = max_step;
        }
        if (m.minima != nullptr && (first_value || m.band_minima[k] < m.minima[at])) {
            m.minima[at] = m.band_minima[k];
            m.min_steps[at] = min_step;
        }
    }
}

// Reads and scans every band of the selection into the running results.
run_status scan_all(chunk_reader& reader, const qorvel_run& run, const checked_selection& c, envelope_memory& m,
                    std::int64_t widest_band, std::int64_t batch_rows, qorvel_run_error& failure) noexcept {
    for (std::int64_t begin = 0; begin < c.elements; begin += widest_band) {
        const std::int64_t band = std::min(widest_band, c.elements - begin);
        if (run_status s = reader.plan(begin, begin + band, failure); s != run_status::ok) return s;
        for (std::int64_t origin = 0; origin < c.step_count; origin += segment_slots) {
            const std::int64_t slots = std::min(segment_slots, c.step_count - origin);
            const extremes_arguments arguments{m.batch,         band,          1,
                                               slots,           m.band_maxima, m.band_minima,
                                               m.band_max_slots, m.band_min_slots};
            series_scan scan(arguments, m.scan_scratch);
            // Rows lie widest_band floats apart in the batch whatever this
            // band's width, so row k of the batch is m.rows[k].
            if (!scan.fold_step_blocks())
                return fail(&failure, run_status::out_of_memory, {}, "%s: the scan refused %lld series", run.header_path,
                            static_cast<long long>(band));
            for (std::int64_t slot = 1; slot <= slots; slot += batch_rows) {
                const std::int64_t rows = std::min(batch_rows, slots - slot + 1);
                if (run_status s = read_selected_rows(reader, origin + slot - 1, rows, widest_band, m.batch, failure);
                    s != run_status::ok)
                    return s;
                scan.steps_ready(m.rows, rows);
            }
            scan.finish();
            fold_segment(m, c, origin, begin, band);
        }
    }
    return run_status::ok;
}

void mark_no_value(const envelope_memory& m, std::int64_t series) noexcept {
    for (std::int64_t at = 0; at < series; ++at) {
        if (m.valued[at]) continue;
        if (m.maxima != nullptr) {
            m.maxima[at] = no_value;
            m.max_steps[at] = no_step;
        }
        if (m.minima != nullptr) {
            m.minima[at] = no_value;
            m.min_steps[at] = no_step;
        }
    }
}

void deliver(const checked_selection& c, const float* maxima, const std::int64_t* max_steps, const float* minima,
             const std::int64_t* min_steps, float* out_maxima, std::int64_t* out_max_steps, float* out_minima,
             std::int64_t* out_min_steps) noexcept {
    const auto n = static_cast<std::size_t>(c.elements);
    if (out_maxima != nullptr) std::copy(maxima, maxima + n, out_maxima);
    if (out_max_steps != nullptr) std::copy(max_steps, max_steps + n, out_max_steps);
    if (out_minima != nullptr) std::copy(minima, minima + n, out_minima);
    if (out_min_steps != nullptr) std::copy(min_steps, min_steps + n, out_min_steps);
}

}  // namespace

run_status envelope_of(const qorvel_run& run, const qorvel_run_selection* selection, float* out_maxima,
                       std::int64_t* out_max_steps, float* out_minima, std::int64_t* out_min_steps,
                       qorvel_run_error* error) noexcept {
    qorvel_run_error failure;
    checked_selection c{};
    if (check_selection(run, selection, c, failure) != run_status::ok) return remember(run, failure, error);
    if (c.elements == 0) {
        clear(error);
        return run_status::ok;
    }
    if (c.step_count == 0) {
        const auto n = static_cast<std::size_t>(c.elements);
        if (out_maxima != nullptr) std::fill(out_maxima, out_maxima + n, no_value);
        if (out_minima != nullptr) std::fill(out_minima, out_minima + n, no_value);
        if (out_max_steps != nullptr) std::fill(out_max_steps, out_max_steps + n, no_step);
        if (out_min_steps != nullptr) std::fill(out_min_steps, out_min_steps + n, no_step);
        clear(error);
        return run_status::ok;
    }

    const std::int64_t widest_band = std::min(c.elements, gathered_chunk_elements);
    const std::int64_t batch_rows = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(batch_bytes / (4 * static_cast<std::uint64_t>(widest_band))), 1, c.step_count);
    envelope_memory m;
    if (!m.take(c.elements, widest_band, batch_rows, out_maxima != nullptr || out_max_steps != nullptr,
                out_minima != nullptr || out_min_steps != nullptr)) {
        (void)fail(&failure, run_status::out_of_memory, {}, "%s: no memory for the envelope of %lld series", run.header_path,
             static_cast<long long>(c.elements));
        return remember(run, failure, error);
    }

    chunk_reader reader(run, c);
    // One size question after the reads; a file cut meanwhile is read again
    // with a question after each read that may hold the cut.
    run_status s = scan_all(reader, run, c, m, widest_band, batch_rows, failure);
    if (!reader.reads_still_in_file()) {
        std::fill(m.valued, m.valued + c.elements, false);
        s = scan_all(reader, run, c, m, widest_band, batch_rows, failure);
    }
    if (s != run_status::ok) return remember(run, failure, error);
    mark_no_value(m, c.elements);
    deliver(c, m.maxima, m.max_steps, m.minima, m.min_steps, out_maxima, out_max_steps, out_minima, out_min_steps);
    clear(error);
    return run_status::ok;
}

}  // namespace qorvel::run
