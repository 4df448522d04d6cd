// node_labels_fuzzer.cpp - PROCESS_LABELS over arbitrary file bytes.
//
// Tail bytes:
//   0: bit 0 = a name ending in 'l' (128-byte records, whole-record
//      reading), else word reading; bits 1-3: fail the Nth positioned read
//      (0: none); bit 4: fail the open;
//   1: node_count = byte mod 205 - 4 (-4..200);
//   2: label_length = byte mod 23 - 2 (-2..20: 13..20 and below 1 too).
// Checks: nothing is written outside slots 1 to e nor past character d of a
// slot, the file is closed, the status is one the header documents and the
// log is written exactly for a failed open or read (-999 writes none).
// Without injected failures the outcome is predicted whole from the file's
// size: every slot's bytes, the status and the log's record number.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_file_system.h"
#include "qorvel_results.h"

using qorvel::fuzzing::guarded_buffer;

namespace {

constexpr std::int64_t slot_width = 12;
constexpr std::uint64_t label_area = 640;  // byte 0 of 128-byte record 6, word 161
constexpr std::int64_t record_bytes = 128;

struct prediction {
    std::int32_t status = 0;
    long long record = 0;
};

// Label q of block t (both from 0) gets the block's bytes [q*d, q*d + d)
// that lie below `bytes`.
void deliver(std::vector<unsigned char>& slots, const std::vector<unsigned char>& file, std::int64_t d,
             std::int64_t p, std::int64_t t, std::int64_t bytes) {
    for (std::int64_t at = 0; at < bytes; at += d) {
        const std::int64_t label = p * t + at / d;
        const std::int64_t take = bytes - at < d ? bytes - at : d;
        std::memcpy(slots.data() + label * slot_width, file.data() + label_area + record_bytes * t + at,
                    static_cast<std::size_t>(take));
    }
}

prediction predict(std::vector<unsigned char>& slots, const std::vector<unsigned char>& file, bool whole_records,
                   std::int64_t e, std::int64_t d) {
    const std::int64_t p = record_bytes / d;
    const std::int64_t blocks = (e + p - 1) / p;
    // Words of a full label record that no label touches.
    const std::int64_t gap = 32 - (p * d + 3) / 4;
    std::int64_t word = 161;
    for (std::int64_t t = 0; t < blocks; ++t) {
        const std::int64_t labels = e - p * t < p ? e - p * t : p;
        const std::int64_t bytes = labels * d;
        if (whole_records) {
            if (label_area + static_cast<std::uint64_t>(record_bytes * (t + 1)) > file.size())
                return {QORVEL_STATUS_READ_PAST_END, t + 6};
            deliver(slots, file, d, p, t, bytes);
            continue;
        }
        const std::int64_t words = (bytes + 3) / 4;
        for (std::int64_t k = 0; k < words; ++k, ++word) {
            if (static_cast<std::uint64_t>(word) * 4 > file.size()) {
                deliver(slots, file, d, p, t, 4 * k);
                return {QORVEL_STATUS_READ_PAST_END, word + 1 + gap};
            }
        }
        deliver(slots, file, d, p, t, bytes);
        word += gap;
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qorvel::fuzzing::fuzz_input input(data, size, 3);
    const bool whole_records = (input.byte(0) & 1) != 0;
    const int fail_read_at = (input.byte(0) >> 1) & 7;
    const bool fail_open = (input.byte(0) & 16) != 0;
    const std::int32_t node_count = input.byte(1) % 205 - 4;
    const std::int32_t label_length = input.byte(2) % 23 - 2;
    const bool injected = fail_read_at != 0 || fail_open;

    const char* name = whole_records ? "run.zzl" : "run.zzn";
    qorvel::testing::memory_file_system files;
    files.add(name, input.file());
    if (fail_open) files.fail_open(1);
    if (fail_read_at != 0) files.fail_read(fail_read_at);
    const std::string argument = qorvel::fuzzing::padded_name(name);

    const std::size_t slots = node_count > 0 ? static_cast<std::size_t>(node_count) : 0;
    guarded_buffer labels(slots * slot_width), status(4);
    std::vector<unsigned char> expected(labels.data(), labels.data() + labels.size());

    PROCESS_LABELS(argument.data(), &node_count, reinterpret_cast<char*>(labels.data()), &label_length,
                   reinterpret_cast<std::int32_t*>(status.data()));

    QORVEL_FUZZ_CHECK(labels.guards_intact() && status.guards_intact());
    QORVEL_FUZZ_CHECK(files.open_handles() == 0);
    QORVEL_FUZZ_CHECK(files.opens() == 1);
    std::int32_t s;
    std::memcpy(&s, status.data(), 4);
    QORVEL_FUZZ_CHECK((s != 0 && s != QORVEL_STATUS_BAD_LABEL_LENGTH) == files.log_written());

    if (fail_open) {
        QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_OPEN_FAILED);
        QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, 0));
        QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(labels.data(), expected.data(), expected.size()));
        return 0;
    }
    if (label_length < 1 || label_length > slot_width) {
        QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_BAD_LABEL_LENGTH);
        QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(labels.data(), expected.data(), expected.size()));
        return 0;
    }
    if (injected && s != 0) {
        // Which read the injection hit depends on the file layer's buffering.
        QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_READ_FAILED || s == QORVEL_STATUS_READ_PAST_END);
        return 0;
    }

    const prediction want = predict(expected, input.file(), whole_records, node_count, label_length);
    QORVEL_FUZZ_CHECK(s == want.status);
    if (s != 0) QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, want.record));
    QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(labels.data(), expected.data(), expected.size()));
    return 0;
}
