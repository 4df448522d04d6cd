// variable_names_fuzzer.cpp - PROCESS_VARS over arbitrary file bytes.
//
// Tail bytes:
//   0: the combined flag's first byte (bit 0 counts, the others are noise),
//      bit 1 also picks a name ending in 'l' (128-byte records);
//   1: variable_count = signed byte / 2 (-64..63);
//   2: bits 0-2: fail the Nth positioned read (0: none); bit 3: fail the open.
// Checks: nothing is written outside the name slots the call may write, the
// file is closed, the status is one the header documents and the log is
// written exactly when it says so. Without injected failures the outcome is
// predicted whole from the file's size: which slots and pieces hold which
// file bytes, the status, and the log's record number.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_file_system.h"
#include "qorvel_results.h"

using qorvel::fuzzing::guarded_buffer;

namespace {

constexpr std::size_t slot_width = 32;
constexpr std::size_t default_slots = 6;
constexpr char default_names[] =
    "Flow                            "
    "Stage                           "
    "Velocity                        "
    "Froude number                   "
    "Unit Mode                       "
    "Unit State                      ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qorvel::fuzzing::fuzz_input input(data, size, 3);
    const std::uint8_t flags = input.byte(0);
    const std::int32_t combined_flag = static_cast<std::int32_t>(flags & ~2u);
    const bool combined = (flags & 1) != 0;
    const bool whole_records = (flags & 2) != 0;
    const std::int32_t count = static_cast<std::int8_t>(input.byte(1)) / 2;
    const int fail_read_at = input.byte(2) & 7;
    const bool fail_open = (input.byte(2) & 8) != 0;
    const bool injected = combined && (fail_read_at != 0 || fail_open);

    const char* name = whole_records ? "run.zzl" : "run.zzn";
    qorvel::testing::memory_file_system files;
    files.add(name, input.file());
    if (fail_open) files.fail_open(1);
    if (fail_read_at != 0) files.fail_read(fail_read_at);
    const std::string argument = qorvel::fuzzing::padded_name(name);

    // The host's slots: six when the flag is clear, count when it is set.
    const std::size_t slots = combined ? (count > 0 ? static_cast<std::size_t>(count) : 0) : default_slots;
    guarded_buffer names(slots * slot_width), status(4);
    std::vector<unsigned char> expected(names.data(), names.data() + names.size());

    PROCESS_VARS(argument.data(), &count, reinterpret_cast<char*>(names.data()), &combined_flag,
                 reinterpret_cast<std::int32_t*>(status.data()));

    QORVEL_FUZZ_CHECK(names.guards_intact() && status.guards_intact());
    QORVEL_FUZZ_CHECK(files.open_handles() == 0);
    std::int32_t s;
    std::memcpy(&s, status.data(), 4);

    if (!combined) {
        QORVEL_FUZZ_CHECK(s == 0);
        QORVEL_FUZZ_CHECK(files.opens() == 0 && !files.log_written());
        QORVEL_FUZZ_CHECK(std::memcmp(names.data(), default_names, default_slots * slot_width) == 0);
        return 0;
    }
    QORVEL_FUZZ_CHECK(files.opens() == 1);
    QORVEL_FUZZ_CHECK((s != 0) == files.log_written());

    if (injected && s != 0) {
        // Which read the injection hit depends on the file layer's buffering;
        // only the kind of failure is known.
        QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_OPEN_FAILED || s == QORVEL_STATUS_READ_FAILED ||
                          s == QORVEL_STATUS_READ_PAST_END);
        if (s == QORVEL_STATUS_OPEN_FAILED) {
            QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, 0));
            QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(names.data(), expected.data(), expected.size()));
        }
        return 0;
    }

    // Piece g of name f is the first four bytes of record 8f+11+g.
    const std::uint64_t record_bytes = whole_records ? 128 : 4;
    const std::vector<unsigned char>& file = input.file();
    std::int32_t expected_status = 0;
    long long failed_record = 0;
    for (std::int64_t f = 1; f <= count && expected_status == 0; ++f) {
        for (std::int64_t g = 1; g <= 8; ++g) {
            const std::int64_t record = 8 * f + 11 + g;
            if (static_cast<std::uint64_t>(record) * record_bytes > file.size()) {
                expected_status = QORVEL_STATUS_READ_PAST_END;
                failed_record = record;
                break;
            }
            std::memcpy(expected.data() + (f - 1) * slot_width + (g - 1) * 4,
                        file.data() + static_cast<std::uint64_t>(record - 1) * record_bytes, 4);
        }
    }
    QORVEL_FUZZ_CHECK(s == expected_status);
    if (s != 0) QORVEL_FUZZ_CHECK(files.log() == qorvel::fuzzing::failure_log(name, s, failed_record));
    QORVEL_FUZZ_CHECK(qorvel::fuzzing::same_bytes(names.data(), expected.data(), expected.size()));
    return 0;
}
