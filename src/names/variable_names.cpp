// variable_names.cpp - built-in names and names stored in a combined file.
#include "names/variable_names.h"

#include <cstdint>
#include <cstring>

#include "frame/data_file.h"
#include "frame/encodings.h"
#include "frame/failure_report.h"
#include "frame/status.h"

namespace qorvel {

namespace {

// A name is eight pieces of four characters, one piece per record.
constexpr std::int64_t pieces_per_name = words_per_name;
constexpr std::size_t piece_width = 4;
constexpr std::int64_t first_name_record = first_name_word;

}  // namespace

void run_variable_names(const variable_names_arguments& a) noexcept {
    store_int32(a.status, 0);
    if (!load_flag32(a.combined)) {
        std::memcpy(a.names, default_variable_name(0), default_variable_count * name_slot_width);
        return;
    }

    std::int32_t channel = 0;
    status s = open_data_file(a.file_name, &channel);
    if (s != status::ok) {
        store_int32(a.status, status_value(s));
        return report_failure(a.file_name, channel, s, 0);
    }

    // 64-bit throughout: 8 x count + 19 passes 2^31 long before the count
    // does, and the read then fails on the record number, not on a wrap.
    const std::int64_t count = load_int32(a.variable_count);
    for (std::int64_t f = 1; f <= count; ++f) {
        char* slot = a.names + static_cast<std::size_t>(f - 1) * name_slot_width;
        for (std::int64_t g = 1; g <= pieces_per_name; ++g) {
            const std::int64_t record = first_name_record + pieces_per_name * (f - 1) + (g - 1);
            s = read_record(channel, record, slot + static_cast<std::size_t>(g - 1) * piece_width, piece_width);
            if (s != status::ok) {
                store_int32(a.status, status_value(s));
                return report_failure(a.file_name, channel, s, record);
            }
        }
    }
    close_channel(channel);
}

}  // namespace qorvel
