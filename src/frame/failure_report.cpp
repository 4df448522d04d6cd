// failure_report.cpp - closing the data file and writing the error log.
#include "frame/failure_report.h"

#include <cstring>

#include "frame/channel_table.h"
#include "frame/data_file.h"
#include "frame/file_name.h"
#include "frame/file_system.h"

namespace qorvel {

namespace {

#ifdef _WIN32
constexpr char log_line_end[] = "\r\n";
#else
constexpr char log_line_end[] = "\n";
#endif

char* append(char* out, const char* text, std::size_t size) noexcept {
    std::memcpy(out, text, size);
    return out + size;
}

char* append(char* out, const char* text) noexcept { return append(out, text, std::strlen(text)); }

// A host or script reads the log line by line, so a name must not be able to
// end line 1 early and forge the status lines after it: control characters
// (line breaks, NUL, DEL ...) become '?'. Other bytes, UTF-8 included, stay.
char* append_name(char* out, const char* name, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        *out++ = (c < 0x20 || c == 0x7F) ? '?' : name[i];
    }
    return out;
}

// Right-aligns `value` in `width` characters; asterisks when it does not fit.
char* append_field(char* out, std::int64_t value, std::size_t width) noexcept {
    char digits[24];
    std::size_t n = 0;
    // Magnitude in unsigned arithmetic, so the most negative value is fine.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    if (n > width) {
        std::memset(out, '*', width);
        return out + width;
    }
    std::memset(out, ' ', width - n);
    out += width - n;
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

std::size_t format_failure_report(const char* file_name, std::int32_t status_value, std::int64_t record_number,
                                  const char* line_end, char* out) noexcept {
    char* p = out;
    p = append(p, "i/o error reading ");
    p = append_name(p, file_name, trimmed_length(file_name, file_name_width));
    p = append(p, line_end);
    p = append(p, "i/o error status ");
    p = append_field(p, status_value, 7);
    p = append(p, line_end);
    p = append(p, "record number ");
    p = append_field(p, record_number, 10);
    p = append(p, line_end);
    return static_cast<std::size_t>(p - out);
}

void report_failure(const char* file_name, std::int32_t data_channel, status failure,
                    std::int64_t record_number) noexcept {
    close_channel(data_channel);

    channel* log = claim_channel(first_log_channel, channel_use::error_log);
    if (log == nullptr) return;
    const file_system& fs = current_file_system();
    if (fs.create_for_writing(error_log_name, &log->handle)) {
        char text[max_failure_report_bytes];
        const std::size_t size = format_failure_report(file_name, status_value(failure), record_number,
                                                       log_line_end, text);
        (void)fs.write_all(log->handle, text, size);
        fs.close(log->handle);
    }
    release_channel(log);
}

}  // namespace qorvel
