// results_fuzzer.cpp - PROCESS_ZZN over arbitrary file bytes.
//
// Tail bytes (signed bytes s0..s10):
//   0: the combined flag's first byte (bit 0 counts; bit 7 also sets the
//      flag's other three bytes);
//   1: bit 0 = a name ending in 'l' (no effect: the record length is
//      explicit); bits 1-2: misalignment of the host arrays (0..3 bytes);
//      bits 3-5: fail the Nth positioned read (0: none); bit 6: fail the
//      open; bit 7: far window (byte 10 x 2^24 added to both ends);
//   2: selected_node = s2 mod 17 (-16..16);
//   3: node_count NN = s3 / 8 (-16..15);
//   4: variable_count NV = s4 / 16 (-8..7);
//   5, 6: window indices w1 = s5 / 2, w2 = s6 / 2 (-64..63);
//   7: step_stride = s7 / 16 (-8..7, 0 included);
//   8: window_span = s8 / 4 (-32..31, -1 and 0 included);
//   9: seed of the canaries in the value and result arrays;
//  10: the far window's high part.
// The value array holds max(n, window_span + 1) slots, n the step count of
// the counted loop; a window whose array would pass a few MB is cut to one
// step. Checks: no byte outside the elements the call reads changes, the
// file is closed, the status is one the header documents and the log is
// written exactly when it is not 0. Without injected failures the outcome is
// predicted from the file: every element read, the failing record, and on
// success the four result arrays, computed from the value array as it
// stands after the call by the scalar rule, bit for bit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_file_system.h"
#include "qorvel_results.h"

using qorvel::fuzzing::guarded_buffer;

namespace {

constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t element_cap = std::uint64_t{1} << 18;  // 1 MiB of values
constexpr std::size_t slack = 3;                                // room for the misalignment

std::int32_t pin32(std::int64_t x) {
    return static_cast<std::int32_t>(x > int32_max ? int32_max : x < int32_min ? int32_min : x);
}

// Canaries that give the extremes something to do: ties, signed zeros,
// infinities and NaNs among small whole numbers.
class canaries {
public:
    explicit canaries(std::uint8_t seed) : state_(seed * 2654435761u + 12345u) {}
    void fill(unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; i += 4) {
            const std::uint32_t r = next();
            std::uint32_t bits;
            switch (r % 10) {
                case 0: bits = 0x7FC00000u | (r >> 12); break;  // quiet NaN with payload
                case 1: bits = 0x7F800000u; break;
                case 2: bits = 0xFF800000u; break;
                case 3: bits = 0x80000000u; break;
                case 4: bits = 0; break;
                default: {
                    const float x = static_cast<float>(static_cast<int>((r >> 8) % 7) - 3);
                    std::memcpy(&bits, &x, 4);
                }
            }
            std::memcpy(bytes + i, &bits, size - i < 4 ? size - i : 4);
        }
    }

private:
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 4;
    }
    std::uint32_t state_;
};

// A guarded host array whose first element may sit 0..3 bytes off the
// allocation, with the bytes around it predicted like the rest.
struct host_array {
    host_array(std::size_t bytes, std::size_t shift) : raw(bytes + slack), offset(shift), size(bytes) {}
    unsigned char* data() { return raw.data() + offset; }
    guarded_buffer raw;
    std::size_t offset;
    std::size_t size;
};

struct call {
    bool combined;
    std::int64_t selected, nn, nv, w1, w2, d, span;
};

std::int64_t step_count(std::int64_t w1, std::int64_t w2, std::int64_t d) {
    if (d == 0) return 0;
    const std::int64_t n = (w2 - w1 + d) / d;
    return n > 0 ? n : 0;
}

struct prediction {
    std::int32_t status = 0;
    long long record = 0;
    // Elements a failed block read was to fill: left unspecified.
    std::vector<std::uint64_t> unspecified;
};

// Replays the reads of the call over the file: stores into `values` (the
// expected image of the value array) what each read delivers and stops at
// the first read that must fail.
prediction predict(const call& c, const std::vector<unsigned char>& file, std::int64_t record_length,
                   unsigned char* values) {
    prediction out;
    const bool stores = c.nn >= 1 && c.nv >= 1;
    const std::uint64_t record_bytes = 4 * static_cast<std::uint64_t>(record_length);
    const auto fails = [&](std::int64_t record) -> std::int32_t {
        if (record < 1) return QORVEL_STATUS_READ_RECORD_BELOW_ONE;
        if (record > int32_max) return QORVEL_STATUS_READ_OUT_OF_RANGE;
        if (static_cast<std::uint64_t>(record) * record_bytes > file.size()) return QORVEL_STATUS_READ_PAST_END;
        return 0;
    };
    const auto element = [&](std::int64_t s, std::int64_t j, std::int64_t v) {
        return 4 * static_cast<std::uint64_t>(((s - 1) * c.nv + (v - 1)) * c.nn + (j - 1));
    };
    const auto store = [&](std::int64_t s, std::int64_t j, std::int64_t v, std::uint64_t file_offset) {
        if (stores) std::memcpy(values + element(s, j, v), file.data() + file_offset, 4);
    };
    const auto fail = [&](std::int32_t status, std::int64_t record) {
        out.status = status;
        out.record = record;
    };

    const bool whole_step = !c.combined && c.selected <= 0 && record_length != 1;
    const bool node_read = !c.combined && c.selected >= 1 && record_length != 1;
    const std::int64_t first = c.selected >= 1 ? c.selected : 1;
    const std::int64_t last = c.selected >= 1 ? (c.selected < c.nn ? c.selected : c.nn) : c.nn;
    const std::int64_t origin = c.combined ? 8 * c.nv + 19 : 0;
    const std::int64_t node_words = c.combined ? c.nv : 6;
    const bool reads = whole_step || (first <= last && c.nv >= 1);
    const std::int64_t n = reads ? step_count(c.w1, c.w2, c.d) : 0;

    for (std::int64_t s = 1; s <= n; ++s) {
        const std::int64_t t = c.w1 + (s - 1) * c.d;
        if (whole_step) {
            const std::int64_t record = t + 1;
            if (const std::int32_t f = fails(record)) {
                fail(f, record);
                if (stores)
                    for (std::int64_t j = 1; j <= c.nn; ++j)
                        for (std::int64_t v = 1; v <= c.nv; ++v) out.unspecified.push_back(element(s, j, v));
                return out;
            }
            for (std::int64_t j = 1; j <= c.nn; ++j)
                for (std::int64_t v = 1; v <= c.nv; ++v)
                    store(s, j, v, (record - 1) * record_bytes + 4 * static_cast<std::uint64_t>((j - 1) * c.nv + v - 1));
            continue;
        }
        for (std::int64_t j = first; j <= last; ++j) {
            if (node_read) {
                const std::int64_t record = t * c.nn + j;
                if (const std::int32_t f = fails(record)) {
                    fail(f, record);
                    for (std::int64_t v = 1; v <= c.nv; ++v) out.unspecified.push_back(element(s, j, v));
                    return out;
                }
                for (std::int64_t v = 1; v <= c.nv; ++v)
                    store(s, j, v, (record - 1) * record_bytes + 4 * static_cast<std::uint64_t>(v - 1));
                continue;
            }
            for (std::int64_t v = 1; v <= c.nv; ++v) {
                const std::int64_t record = origin + node_words * (t * c.nn + j - 1) + v;
                if (const std::int32_t f = fails(record)) {
                    fail(f, record);
                    return out;
                }
                store(s, j, v, 4 * static_cast<std::uint64_t>(record - 1));
            }
        }
    }
    return out;
}

float real_at(const unsigned char* p) {
    float x;
    std::memcpy(&x, p, 4);
    return x;
}

// The four result arrays by the scalar rule, from the values as they stand.
void reference_extremes(const call& c, const unsigned char* values, unsigned char* minima, unsigned char* maxima,
                        unsigned char* min_slot, unsigned char* max_slot) {
    const std::int64_t m = c.span + 1;
    for (std::int64_t v = 1; v <= c.nv; ++v) {
        for (std::int64_t j = 1; j <= c.nn; ++j) {
            float low = std::numeric_limits<float>::infinity(), high = -low;
            std::int32_t low_slot = 1, high_slot = 1;
            for (std::int64_t s = 1; s <= m; ++s) {
                const float x = real_at(values + 4 * (((s - 1) * c.nv + (v - 1)) * c.nn + (j - 1)));
                if (x < low) low = x, low_slot = static_cast<std::int32_t>(s);
                if (x > high) high = x, high_slot = static_cast<std::int32_t>(s);
            }
            if (m <= 0) low = 3.4028235e38f, high = -3.4028235e38f;
            const std::size_t at = 4 * static_cast<std::size_t>((v - 1) * c.nn + (j - 1));
            std::memcpy(minima + at, &low, 4);
            std::memcpy(maxima + at, &high, 4);
            std::memcpy(min_slot + at, &low_slot, 4);
            std::memcpy(max_slot + at, &high_slot, 4);
        }
    }
}

bool same(host_array& a, const std::vector<unsigned char>& image) {
    return a.raw.guards_intact() && std::memcmp(a.raw.data(), image.data(), image.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qorvel::fuzzing::fuzz_input input(data, size, 11);
    const auto signed_byte = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<std::int8_t>(input.byte(i))); };
    const std::uint8_t options = input.byte(1);
    const std::int32_t combined_flag =
        static_cast<std::int32_t>(input.byte(0) | ((input.byte(0) & 0x80) ? 0xFFFFFF00u : 0u));
    const std::size_t shift = (options >> 1) & 3;
    const int fail_read_at = (options >> 3) & 7;
    const bool fail_open = (options & 0x40) != 0;
    const bool injected = fail_read_at != 0 || fail_open;

    call c{};
    c.combined = (input.byte(0) & 1) != 0;
    c.selected = signed_byte(2) % 17;
    c.nn = signed_byte(3) / 8;
    c.nv = signed_byte(4) / 16;
    c.w1 = signed_byte(5) / 2;
    c.w2 = signed_byte(6) / 2;
    c.d = signed_byte(7) / 16;
    c.span = signed_byte(8) / 4;
    if (options & 0x80) {
        const std::int64_t far = signed_byte(10) * (std::int64_t{1} << 24);
        c.w1 = pin32(c.w1 + far);
        c.w2 = pin32(c.w2 + far);
    }

    // Slots the call can touch: the steps of the counted loop and the span
    // of the extremes. A window too long for a small array is cut to one step.
    const std::uint64_t series = c.nn >= 1 && c.nv >= 1 ? static_cast<std::uint64_t>(c.nn * c.nv) : 0;
    std::int64_t slots = std::max(step_count(c.w1, c.w2, c.d), c.span + 1);
    if (static_cast<std::uint64_t>(slots) * series > element_cap) {
        c.w2 = c.w1;
        slots = std::max<std::int64_t>(c.d != 0 ? 1 : 0, c.span + 1);
    }
    const std::size_t value_bytes = 4 * series * static_cast<std::uint64_t>(slots > 0 ? slots : 0);

    const std::int32_t selected = static_cast<std::int32_t>(c.selected), nn = static_cast<std::int32_t>(c.nn),
                       nv = static_cast<std::int32_t>(c.nv), span = static_cast<std::int32_t>(c.span),
                       stride = static_cast<std::int32_t>(c.d);
    const std::int32_t window[2] = {static_cast<std::int32_t>(c.w1), static_cast<std::int32_t>(c.w2)};

    const char* name = (options & 1) ? "run.zzl" : "run.zzn";
    qorvel::testing::memory_file_system files;
    files.add(name, input.file());
    if (fail_open) files.fail_open(1);
    if (fail_read_at != 0) files.fail_read(fail_read_at);
    const std::string argument = qorvel::fuzzing::padded_name(name);

    host_array values(value_bytes, shift), maxima(4 * series, shift), minima(4 * series, shift),
        max_slot(4 * series, shift), min_slot(4 * series, shift);
    canaries fill(input.byte(9));
    for (host_array* a : {&values, &maxima, &minima, &max_slot, &min_slot}) fill.fill(a->raw.data(), a->size + slack);
    const auto image = [](host_array& a) { return std::vector<unsigned char>(a.raw.data(), a.raw.data() + a.size + slack); };
    std::vector<unsigned char> values_before = image(values), maxima_before = image(maxima),
                               minima_before = image(minima), max_slot_before = image(max_slot),
                               min_slot_before = image(min_slot);
    guarded_buffer status(4);

    PROCESS_ZZN(argument.data(), &selected, &nn, &combined_flag, &nv, &span, &stride,
                reinterpret_cast<float*>(values.data()), reinterpret_cast<float*>(maxima.data()),
                reinterpret_cast<float*>(minima.data()), reinterpret_cast<std::int32_t*>(max_slot.data()),
                reinterpret_cast<std::int32_t*>(min_slot.data()), reinterpret_cast<std::int32_t*>(status.data()),
                window);

    QORVEL_FUZZ_CHECK(status.guards_intact());
    for (host_array* a : {&values, &maxima, &minima, &max_slot, &min_slot}) QORVEL_FUZZ_CHECK(a->raw.guards_intact());
    QORVEL_FUZZ_CHECK(files.open_handles() == 0);
    std::int32_t s;
    std::memcpy(&s, status.data(), 4);
    QORVEL_FUZZ_CHECK((s != 0) == files.log_written());

    // A record length outside 1 to 2^31 - 1 may be refused before the file
    // is asked for.
    const std::int64_t record_length = c.combined ? 1 : c.selected >= 1 ? c.nv : c.nn * c.nv;
    const bool open_refused = record_length < 1 || record_length > int32_max;
    QORVEL_FUZZ_CHECK(open_refused ? files.opens() <= 1 : files.opens() == 1);
    if (fail_open || open_refused) {
        QORVEL_FUZZ_CHECK(s == (open_refused ? QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH : QORVEL_STATUS_OPEN_FAILED));
        QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, 0));
        QORVEL_FUZZ_CHECK(same(values, values_before));
    }
    if (s != 0) {
        // A failed call never writes the result arrays.
        QORVEL_FUZZ_CHECK(same(maxima, maxima_before) && same(minima, minima_before) &&
                          same(max_slot, max_slot_before) && same(min_slot, min_slot_before));
    }
    if (fail_open || open_refused) return 0;
    if (injected && s != 0) {
        // Which read the injection hit depends on the file layer's buffering.
        QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_READ_FAILED || (s >= 201 && s <= 204));
        return 0;
    }

    std::vector<unsigned char> values_after = values_before;
    const prediction want = predict(c, input.file(), record_length, values_after.data() + shift);
    QORVEL_FUZZ_CHECK(s == want.status);
    if (s != 0) {
        QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, want.record));
        // What the failing block read was to fill is the library's to choose.
        for (std::uint64_t at : want.unspecified) std::memcpy(values_after.data() + shift + at, values.data() + at, 4);
        QORVEL_FUZZ_CHECK(same(values, values_after));
        return 0;
    }
    QORVEL_FUZZ_CHECK(same(values, values_after));

    // Success: the extremes of the value array as it now stands.
    std::vector<unsigned char> maxima_after = maxima_before, minima_after = minima_before,
                               max_slot_after = max_slot_before, min_slot_after = min_slot_before;
    if (series > 0)
        reference_extremes(c, values_after.data() + shift, minima_after.data() + shift, maxima_after.data() + shift,
                           min_slot_after.data() + shift, max_slot_after.data() + shift);
    QORVEL_FUZZ_CHECK(same(minima, minima_after));
    QORVEL_FUZZ_CHECK(same(maxima, maxima_after));
    QORVEL_FUZZ_CHECK(same(min_slot, min_slot_after));
    QORVEL_FUZZ_CHECK(same(max_slot, max_slot_after));
    return 0;
}
