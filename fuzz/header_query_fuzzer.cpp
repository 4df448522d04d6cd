// header_query_fuzzer.cpp - the header query over arbitrary file bytes.
//
// Tail byte: bit 0 = combined flag, bit 1 = a name ending in 'l' (128-byte
// records). Checks: nothing is written outside the outputs, the status is
// one the header documents, and a successful call's outputs keep their rules.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "memory_file_system.h"
#include "qorvel_results.h"

using qorvel::fuzzing::guarded_buffer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's last byte holds the parameters and every earlier byte is the file; an empty
    // input leaves that byte 0, so the classic flag, the name "run.zzn" and an empty file.
    const qorvel::fuzzing::fuzz_input input(data, size, 1);
    // For example, a tail byte of 3 gives combined = 1 and the name "run.zzl".
    const std::int32_t combined = input.byte(0) & 1;
    const char* name = (input.byte(0) & 2) ? "run.zzl" : "run.zzn";

    qorvel::testing::memory_file_system files;
    files.add(name, input.file());
    const std::string argument = qorvel::fuzzing::padded_name(name);

    // One guarded buffer per output, each sized as the call's output: 128 title characters, five
    // extra words and single words for the rest.
    guarded_buffer title(128), node_count(4), label_length(4), time_step(4), first_step(4), last_step(4),
        save_interval(4), variable_count(4), extra_words(20), status(4);
    PROCESS_ZZL(argument.data(), reinterpret_cast<char*>(title.data()),
                reinterpret_cast<std::int32_t*>(node_count.data()), reinterpret_cast<std::int32_t*>(label_length.data()),
                reinterpret_cast<float*>(time_step.data()), reinterpret_cast<std::int32_t*>(first_step.data()),
                reinterpret_cast<std::int32_t*>(last_step.data()), reinterpret_cast<float*>(save_interval.data()),
                &combined, reinterpret_cast<std::int32_t*>(variable_count.data()),
                reinterpret_cast<std::int32_t*>(extra_words.data()), reinterpret_cast<std::int32_t*>(status.data()));

    // A changed guard byte means the call wrote past an output's stated size.
    for (const guarded_buffer* b : {&title, &node_count, &label_length, &time_step, &first_step, &last_step,
                                    &save_interval, &variable_count, &extra_words, &status})
        QORVEL_FUZZ_CHECK(b->guards_intact());
    // Every path, failed reads included, must close the file again.
    QORVEL_FUZZ_CHECK(files.open_handles() == 0);

    std::int32_t s;
    std::memcpy(&s, status.data(), 4);
    QORVEL_FUZZ_CHECK(s == QORVEL_STATUS_OK || s == QORVEL_STATUS_READ_PAST_END);
    // The error log is written exactly when the status is not 0.
    QORVEL_FUZZ_CHECK((s != 0) == files.log_written());
    if (s != 0) return 0;

    if (combined) {
        // A combined title keeps only 36 characters and zeroes the rest; its first 4 bytes match
        // the file's, except under the 'l' name.
        for (std::size_t i = 36; i < 128; ++i) QORVEL_FUZZ_CHECK(title.data()[i] == 0);
        QORVEL_FUZZ_CHECK(std::memcmp(title.data(), input.file().data(), 4) == 0 || (input.byte(0) & 2));
    } else {
        std::int32_t count, length;
        std::memcpy(&count, variable_count.data(), 4);
        std::memcpy(&length, label_length.data(), 4);
        // A classic header always yields the six built-in variables and labels of 8 or 12
        // characters.
        QORVEL_FUZZ_CHECK(count == 6);
        QORVEL_FUZZ_CHECK(length == 8 || length == 12);
        // The classic title is the file's first 120 bytes, padded with 8 blanks.
        for (std::size_t i = 120; i < 128; ++i) QORVEL_FUZZ_CHECK(title.data()[i] == ' ');
        QORVEL_FUZZ_CHECK(std::memcmp(title.data(), input.file().data(), 120) == 0);
    }
    return 0;
}
