// run_statistics.cpp - statistics and events of selected series, read and
// folded a batch of steps at a time.
//
// The selection is read as the envelope reads it: a band of series at a
// time, a batch of steps of that band into one buffer, each byte once.
// Each series' state (run/series_statistics.h) takes the batch's steps in
// time order; both calls run the same pass, the events call keeping the
// events the states hand out. Nothing reaches the caller's array before
// the pass is over, so a failure leaves it as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "run/run_operations.h"
#include "run/selection.h"
#include "run/series_statistics.h"
#include "run/statistics_lanes.h"

namespace qorvel::run {

namespace {

// Rows of a batch: read together, then folded while in cache.
constexpr std::uint64_t batch_bytes = std::uint64_t{1} << 24;
// The events kept grow by doubling from here, up to the caller's capacity.
constexpr std::int64_t first_event_room = 1024;

struct threshold_list {
    std::int32_t kind;
    const double* values;
    std::int64_t variable_count;

    double of(std::int64_t series) const noexcept {
        switch (kind) {
            case QORVEL_RUN_THRESHOLDS_PER_VARIABLE: return values[series % variable_count];
            case QORVEL_RUN_THRESHOLDS_PER_SERIES: return values[series];
            default: return std::numeric_limits<double>::quiet_NaN();
        }
    }
};

run_status check_arguments(const qorvel_run& run, const checked_selection& c, const threshold_list& thresholds,
                           double separation, qorvel_run_error& failure) noexcept {
    if (c.step_stride < 0)
        return fail(&failure, run_status::bad_selection, {}, "%s: statistics take steps forwards; the step stride %lld is negative",
                    run.header_path, static_cast<long long>(c.step_stride));
    std::int64_t count = 0;
    switch (thresholds.kind) {
        case QORVEL_RUN_THRESHOLDS_NONE: break;
        case QORVEL_RUN_THRESHOLDS_PER_VARIABLE: count = c.variable_count; break;
        case QORVEL_RUN_THRESHOLDS_PER_SERIES: count = c.elements; break;
        default:
            return fail(&failure, run_status::bad_argument, {}, "the threshold kind %d is none of QORVEL_RUN_THRESHOLDS_*",
                        thresholds.kind);
    }
    if (count > 0 && thresholds.values == nullptr) return fail(&failure, run_status::bad_argument, {}, "the thresholds are NULL");
    for (std::int64_t k = 0; k < count; ++k)
        if (std::isinf(thresholds.values[k]))
            return fail(&failure, run_status::bad_argument, {}, "threshold %lld is infinite; a NaN one means none",
                        static_cast<long long>(k));
    if (!(separation >= 0.0) || std::isinf(separation))
        return fail(&failure, run_status::bad_argument, {}, "the separation %g s is not a finite number of seconds >= 0",
                    separation);
    return run_status::ok;
}

// The events the states hand out, with their series, while they fit the
// caller's capacity; beyond it only counted.
class event_store {
public:
    explicit event_store(std::int64_t capacity) noexcept : capacity_(capacity) {}
    ~event_store() {
        delete[] events_;
        delete[] series_of_;
    }
    event_store(const event_store&) = delete;
    event_store& operator=(const event_store&) = delete;

    void take(const event_record& event) noexcept {
        if (found_++ >= capacity_ || out_of_memory_) return;
        if (kept_ == room_ && !grow()) return;
        events_[kept_] = event;
        series_of_[kept_] = series;
        ++kept_;
    }

    void clear() noexcept { found_ = kept_ = 0; }
    std::int64_t found() const noexcept { return found_; }
    bool out_of_memory() const noexcept { return out_of_memory_; }
    const event_record& event(std::int64_t k) const noexcept { return events_[k]; }
    std::int64_t series_of(std::int64_t k) const noexcept { return series_of_[k]; }

    std::int64_t series = 0;  // of the state folding now

private:
    bool grow() noexcept {
        const std::int64_t room = std::min(capacity_, std::max(first_event_room, 2 * room_));
        auto* events = new (std::nothrow) event_record[static_cast<std::size_t>(room)];
        auto* series_of = new (std::nothrow) std::int64_t[static_cast<std::size_t>(room)];
        if (events == nullptr || series_of == nullptr) {
            delete[] events;
            delete[] series_of;
            out_of_memory_ = true;
            return false;
        }
        std::copy(events_, events_ + kept_, events);
        std::copy(series_of_, series_of_ + kept_, series_of);
        delete[] events_;
        delete[] series_of_;
        events_ = events;
        series_of_ = series_of;
        room_ = room;
        return true;
    }

    std::int64_t capacity_;
    std::int64_t found_ = 0, kept_ = 0, room_ = 0;
    bool out_of_memory_ = false;
    event_record* events_ = nullptr;
    std::int64_t* series_of_ = nullptr;
};

// The statistics call keeps no event.
struct statistics_only : no_events {
    void clear() noexcept {}
    bool out_of_memory() const noexcept { return false; }
    std::int64_t found() const noexcept { return 0; }
    std::int64_t series = 0;
};

// Per-call working memory, freed on every way out.
struct pass_memory {
    series_statistics* series = nullptr;
    unsigned char* batch = nullptr;
    double* times = nullptr;

    ~pass_memory() {
        delete[] series;
        delete[] batch;
        delete[] times;
    }

    bool take(std::int64_t elements, std::int64_t band, std::int64_t batch_rows) noexcept {
        series = new (std::nothrow) series_statistics[static_cast<std::size_t>(elements)];
        batch = new (std::nothrow) unsigned char[4 * static_cast<std::size_t>(band) * static_cast<std::size_t>(batch_rows)];
        times = new (std::nothrow) double[static_cast<std::size_t>(batch_rows)];
        return series && batch && times;
    }
};

struct pass_plan {
    const checked_selection& c;
    threshold_list thresholds;
    double separation;
    std::int64_t widest_band;
    std::int64_t batch_rows;
};

// Seconds from the start of the run of selected steps i .. i + count - 1.
void times_of(const run_description& d, const checked_selection& c, std::int64_t i, std::int64_t count,
              double* times) noexcept {
    for (std::int64_t k = 0; k < count; ++k) {
        const int128 n = d.first_step + static_cast<int128>(c.step(i + k)) * d.steps_per_save;
        times[k] = seconds_of(d.decimal_step, n - 1);
    }
}

// Rows [first, rows) of one series in the batch: `at` is its value in row
// `first`, the next row `row_bytes` on.
struct column_rows {
    const unsigned char* at;
    std::size_t row_bytes;
    std::int64_t first, rows;

    template <class visit_type>
    void each(visit_type visit) const noexcept {
        const unsigned char* p = at;
        for (std::int64_t r = first; r < rows; ++r, p += row_bytes) {
            float value;
            std::memcpy(&value, p, 4);
            if (!visit(r, value)) return;
        }
    }
};

// Folds the rows into a series' state, step by step; row r is selected step i + r.
template <class sink_type>
void fold_rows(series_statistics& state, const column_rows& x, const double* times, const checked_selection& c,
               std::int64_t i, sink_type& sink) noexcept {
    x.each([&](std::int64_t r, float value) {
        state.fold(value, times[r], c.step(i + r), sink);
        return true;
    });
}

// The step of the first of the rows whose value is `value`.
std::int64_t step_of(double value, const column_rows& x, const checked_selection& c, std::int64_t i) noexcept {
    std::int64_t step = -1;
    x.each([&](std::int64_t r, float v) {
        if (v == value) step = c.step(i + r);
        return step < 0;
    });
    return step;
}

// The time of the first rise above the threshold in the rows, which hold
// one, the step before them `state`'s last.
double first_rise(const series_statistics& state, const column_rows& x, const double* times) noexcept {
    const double threshold = state.threshold_or_zero();
    double before = state.previous(), before_time = state.previous_time();
    double rise = std::numeric_limits<double>::quiet_NaN();
    x.each([&](std::int64_t r, float v) {
        if (!(before > threshold) && v > threshold) {
            rise = state.rise_time(before, v, before_time, times[r]);
            return false;
        }
        before = v;
        before_time = times[r];
        return true;
    });
    return rise;
}

// The widest the lanes go (statistics_lanes.h).
constexpr int widest_lanes = 4;
// The lanes sum blocks of this many selected steps, counted from the first
// of the selection, whatever the batch (its rows are a multiple of it): a
// series' sums are added in the same order whichever other series are
// selected with it, so its statistics do not depend on them.
constexpr std::int64_t lane_block_steps = 64;

// Folds the batch's rows [first, rows) of `count` <= width adjacent series
// (from `column`), a block of steps at a time through the lanes, each
// series' block that the lanes cannot take step by step instead. A group
// narrower than the lanes is copied into `scratch` block by block, beside
// lanes of zeros.
void fold_lanes(int width, int count, series_statistics* states, const unsigned char* column, std::size_t row_bytes,
                std::int64_t first, std::int64_t rows, const double* times, double dt, const checked_selection& c,
                std::int64_t i, float* scratch, statistics_only& sink) noexcept {
    double previous[widest_lanes] = {}, thresholds[widest_lanes] = {};
    bool takes[widest_lanes] = {};
    lane_block blocks[widest_lanes];
    for (std::int64_t start = first; start < rows;) {
        const std::int64_t end = std::min(rows, (start / lane_block_steps + 1) * lane_block_steps);
        const unsigned char* at = column + row_bytes * static_cast<std::size_t>(start);
        const unsigned char* lanes = at;
        std::size_t lane_row_bytes = row_bytes;
        if (count < width) {
            for (std::int64_t r = 0; r < end - start; ++r)
                for (int l = 0; l < width; ++l)
                    if (l < count)
                        std::memcpy(scratch + r * width + l, at + row_bytes * static_cast<std::size_t>(r) + 4 * l, 4);
                    else
                        scratch[r * width + l] = 0.0f;
            lanes = reinterpret_cast<const unsigned char*>(scratch);
            lane_row_bytes = 4 * static_cast<std::size_t>(width);
        }
        for (int l = 0; l < count; ++l) {
            takes[l] = states[l].takes_blocks();
            // A series after a NaN has none before the block: NaN sums.
            previous[l] = takes[l] ? states[l].previous() : std::numeric_limits<double>::quiet_NaN();
            thresholds[l] = states[l].threshold_or_zero();
        }
        sum_lanes(width, lanes, lane_row_bytes, end - start, previous, thresholds, blocks);
        for (int l = 0; l < count; ++l) {
            series_statistics& state = states[l];
            const column_rows own{at + 4 * l, row_bytes, start, end};
            lane_block& b = blocks[l];
            if (!takes[l] || !series_statistics::accepts(b)) {
                fold_rows(state, own, times, c, i, sink);
                continue;
            }
            b.last_time = times[end - 1];
            // The extremes' steps are looked for only when they are new.
            const std::int64_t max_step = b.max > state.maximum() ? step_of(b.max, own, c, i) : -1;
            const std::int64_t min_step = b.min < state.minimum() ? step_of(b.min, own, c, i) : -1;
            state.fold_block_sums(b, dt, max_step, min_step);
            if (state.spans_by_step()) {
                own.each([&](std::int64_t r, float value) {
                    state.fold_above(value, times[r], c.step(i + r), sink);
                    return true;
                });
                continue;
            }
            const double rise = state.needs_first_rise(b) ? first_rise(state, own, times) : 0.0;
            state.fold_block_above(b, dt, rise);
        }
        start = end;
    }
}

// Reads and folds every band of the selection into the series' states;
// `store` takes their events (no_events: none). The statistics alone fold
// through the lanes where they can (statistics_lanes.h): steps equally
// spaced, and no event kept, whose details only the fold step by step has.
template <class sink_type>
run_status fold_all(chunk_reader& reader, const qorvel_run& run, const pass_plan& p, pass_memory& m,
                    sink_type& store, qorvel_run_error& failure) noexcept {
    const checked_selection& c = p.c;
    for (std::int64_t k = 0; k < c.elements; ++k) m.series[k].begin(p.thresholds.of(k), p.separation);
    store.clear();
    constexpr bool statistics_only_pass = std::is_same_v<sink_type, statistics_only>;
    const int width = statistics_only_pass && c.step_stride > 0 ? statistics_lane_width() : 0;
    const double dt = width > 0 ? seconds_of(run.run.decimal_step, static_cast<int128>(c.step_stride) * run.run.steps_per_save)
                                : 0.0;
    float scratch[lane_block_steps * widest_lanes];
    for (std::int64_t begin = 0; begin < c.elements; begin += p.widest_band) {
        const std::int64_t band = std::min(p.widest_band, c.elements - begin);
        if (run_status s = reader.plan(begin, begin + band, failure); s != run_status::ok) return s;
        for (std::int64_t i = 0; i < c.step_count; i += p.batch_rows) {
            const std::int64_t rows = std::min(p.batch_rows, c.step_count - i);
            if (run_status s = read_selected_rows(reader, i, rows, p.widest_band, m.batch, failure); s != run_status::ok)
                return s;
            times_of(run.run, c, i, rows, m.times);
            // A series (or a group of lanes) at a time down the batch, so
            // its state stays in cache.
            const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.widest_band);
            if constexpr (statistics_only_pass) {
                if (width > 0) {
                    // The first step has no step before it: folded step by
                    // step, after which the lanes take the rest.
                    const std::int64_t first = i == 0 ? 1 : 0;
                    for (std::int64_t k = 0; k < band; k += width) {
                        const int count = static_cast<int>(std::min<std::int64_t>(width, band - k));
                        series_statistics* states = m.series + begin + k;
                        const unsigned char* column = m.batch + 4 * static_cast<std::size_t>(k);
                        for (int l = 0; l < count; ++l)
                            fold_rows(states[l], column_rows{column + 4 * l, row_bytes, 0, first}, m.times, c, i, store);
                        fold_lanes(width, count, states, column, row_bytes, first, rows, m.times, dt, c, i, scratch,
                                   store);
                    }
                    continue;
                }
            }
            for (std::int64_t k = 0; k < band; ++k) {
                store.series = begin + k;
                fold_rows(m.series[begin + k], column_rows{m.batch + 4 * static_cast<std::size_t>(k), row_bytes, 0, rows},
                          m.times, c, i, store);
            }
        }
        for (std::int64_t k = begin; k < begin + band; ++k) {
            store.series = k;
            m.series[k].finish(store);
        }
    }
    return run_status::ok;
}

// Checks, takes the memory and runs the pass (twice when the file was cut
// during the first); on success the states hold every series' results.
template <class sink_type>
run_status run_pass(const qorvel_run& run, const pass_plan& p, pass_memory& m, sink_type& store,
                    qorvel_run_error& failure) noexcept {
    const checked_selection& c = p.c;
    if (!m.take(c.elements, p.widest_band, p.batch_rows))
        return fail(&failure, run_status::out_of_memory, {}, "%s: no memory for the statistics of %lld series",
                    run.header_path, static_cast<long long>(c.elements));
    chunk_reader reader(run, c);
    // One size question after the reads; a file cut meanwhile is read again
    // with a question after each read that may hold the cut.
    run_status s = fold_all(reader, run, p, m, store, failure);
    if (!reader.reads_still_in_file()) s = fold_all(reader, run, p, m, store, failure);
    if (s != run_status::ok) return s;
    if (store.out_of_memory())
        return fail(&failure, run_status::out_of_memory, {}, "%s: no memory for the %lld events found",
                    run.header_path, static_cast<long long>(store.found()));
    return run_status::ok;
}

pass_plan plan_of(const checked_selection& c, std::int32_t kind, const double* thresholds, double separation) noexcept {
    const std::int64_t widest_band = std::max<std::int64_t>(1, std::min(c.elements, gathered_chunk_elements));
    // Whole blocks of the lanes: 16 MiB holds at least one of the widest band.
    const auto fitting = static_cast<std::int64_t>(batch_bytes / (4 * static_cast<std::uint64_t>(widest_band)));
    const std::int64_t batch_rows = std::clamp<std::int64_t>(fitting - fitting % lane_block_steps, lane_block_steps,
                                                             std::max(lane_block_steps, c.step_count));
    return {c, {kind, thresholds, c.variable_count}, separation, widest_band, batch_rows};
}

// The events in the caller's array: series by series, in time order within
// each (the order the states handed them out in).
void deliver_events(const event_store& store, const checked_selection& c, const pass_memory& m,
                    std::int64_t* next, double* out) noexcept {
    std::int64_t at = 0;
    for (std::int64_t k = 0; k < c.elements; ++k) {
        next[k] = at;
        at += m.series[k].events();
    }
    for (std::int64_t e = 0; e < store.found(); ++e) {
        const std::int64_t series = store.series_of(e);
        const event_record& r = store.event(e);
        double* f = out + QORVEL_RUN_EVENT_COUNT * next[series]++;
        f[QORVEL_RUN_EVENT_NODE] = static_cast<double>(series / c.variable_count);
        f[QORVEL_RUN_EVENT_VARIABLE] = static_cast<double>(series % c.variable_count);
        f[QORVEL_RUN_EVENT_START] = r.start;
        f[QORVEL_RUN_EVENT_END] = r.end;
        f[QORVEL_RUN_EVENT_DURATION] = r.duration;
        f[QORVEL_RUN_EVENT_PEAK] = r.peak;
        f[QORVEL_RUN_EVENT_PEAK_STEP] = static_cast<double>(r.peak_step);
        f[QORVEL_RUN_EVENT_VOLUME_ABOVE] = r.volume_above;
    }
}

}  // namespace

run_status statistics_of(const qorvel_run& run, const qorvel_run_selection* selection, std::int32_t threshold_kind,
                         const double* thresholds, double separation, double* statistics, std::size_t capacity,
                         qorvel_run_error* error) noexcept {
    qorvel_run_error failure;
    checked_selection c{};
    if (check_selection(run, selection, c, failure) != run_status::ok) return remember(run, failure, error);
    const pass_plan p = plan_of(c, threshold_kind, thresholds, separation);
    if (check_arguments(run, c, p.thresholds, separation, failure) != run_status::ok) return remember(run, failure, error);
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(c.elements, std::int64_t{QORVEL_RUN_STAT_COUNT}, &needed) ||
        static_cast<std::uint64_t>(needed) > capacity) {
        (void)fail(&failure, run_status::buffer_too_small, {}, "%s: the statistics of %lld series need %lld doubles, the array holds %llu",
                   run.header_path, static_cast<long long>(c.elements), static_cast<long long>(c.elements) * QORVEL_RUN_STAT_COUNT,
                   static_cast<unsigned long long>(capacity));
        return remember(run, failure, error);
    }
    if (needed > 0 && statistics == nullptr) {
        (void)fail(&failure, run_status::bad_argument, {}, "the statistics array is NULL");
        return remember(run, failure, error);
    }
    if (c.elements == 0) {
        clear(error);
        return run_status::ok;
    }
    pass_memory m;
    statistics_only sink;
    if (run_pass(run, p, m, sink, failure) != run_status::ok) return remember(run, failure, error);
    for (std::int64_t k = 0; k < c.elements; ++k) m.series[k].write(statistics + QORVEL_RUN_STAT_COUNT * k);
    clear(error);
    return run_status::ok;
}

run_status events_of(const qorvel_run& run, const qorvel_run_selection* selection, std::int32_t threshold_kind,
                     const double* thresholds, double separation, double* events, std::int64_t capacity,
                     std::int64_t* event_count, qorvel_run_error* error) noexcept {
    qorvel_run_error failure;
    checked_selection c{};
    if (check_selection(run, selection, c, failure) != run_status::ok) return remember(run, failure, error);
    const pass_plan p = plan_of(c, threshold_kind, thresholds, separation);
    if (check_arguments(run, c, p.thresholds, separation, failure) != run_status::ok) return remember(run, failure, error);
    if (threshold_kind == QORVEL_RUN_THRESHOLDS_NONE) {
        (void)fail(&failure, run_status::bad_argument, {}, "events need thresholds; the threshold kind is none");
        return remember(run, failure, error);
    }
    if (event_count == nullptr || capacity < 0 || (capacity > 0 && events == nullptr)) {
        (void)fail(&failure, run_status::bad_argument, {}, "%s",
                   event_count == nullptr ? "the event count is NULL"
                   : capacity < 0         ? "the event capacity is negative"
                                          : "the event array is NULL");
        return remember(run, failure, error);
    }
    if (c.elements == 0 || c.step_count == 0) {
        *event_count = 0;
        clear(error);
        return run_status::ok;
    }
    pass_memory m;
    event_store store(capacity);
    if (run_pass(run, p, m, store, failure) != run_status::ok) return remember(run, failure, error);
    if (store.found() > capacity) {
        *event_count = store.found();
        (void)fail(&failure, run_status::buffer_too_small, {}, "%s: the selection has %lld events, the array holds %lld",
                   run.header_path, static_cast<long long>(store.found()), static_cast<long long>(capacity));
        return remember(run, failure, error);
    }
    auto* next = new (std::nothrow) std::int64_t[static_cast<std::size_t>(c.elements)];
    if (next == nullptr) {
        (void)fail(&failure, run_status::out_of_memory, {}, "%s: no memory to order %lld events", run.header_path,
                   static_cast<long long>(store.found()));
        return remember(run, failure, error);
    }
    deliver_events(store, c, m, next, events);
    delete[] next;
    *event_count = store.found();
    clear(error);
    return run_status::ok;
}

}  // namespace qorvel::run
