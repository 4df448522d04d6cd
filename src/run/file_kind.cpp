// file_kind.cpp - the signatures of files that are no run.
#include "run/file_kind.h"

#include <cstring>

namespace qorvel::run {

namespace {

struct signature {
    const char* bytes;
    std::size_t size;
    const char* kind;
};

constexpr signature signatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, "it is a PNG image"},
    {"%PDF-", 5, "it is a PDF document"},
    {"PK\x03\x04", 4, "it is a ZIP archive (an xlsx workbook, perhaps)"},
    {"GIF8", 4, "it is a GIF image"},
    {"\xff\xd8\xff", 3, "it is a JPEG image"},
    {"\x89HDF\r\n\x1a\n", 8, "it is an HDF5 or NetCDF-4 file"},
    {"CDF\x01", 4, "it is a NetCDF file"},
    {"CDF\x02", 4, "it is a NetCDF file"},
    {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8, "it is an Office document"},
    {"\x7f" "ELF", 4, "it is a program"},
};

// Text: printable bytes, blanks and line ends only (UTF-8 passes as bytes
// from 0x80 up). A run's title is text too, so a short file counts as text
// only when it has a line end, which no title carries.
bool looks_like_text(const unsigned char* head, std::size_t size) noexcept {
    bool line_end = false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = head[i];
        if (c == '\n' || c == '\r') {
            line_end = true;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\f') return false;
        if (c == 0x7f) return false;
    }
    // 76 bytes reach past the title into the header words of either layout.
    return line_end || size >= 76;
}

}  // namespace

const char* foreign_kind(const unsigned char* head, std::size_t size, unsigned long long file_bytes) noexcept {
    if (file_bytes == 0) return "it is empty";
    for (const signature& s : signatures)
        if (size >= s.size && std::memcmp(head, s.bytes, s.size) == 0) return s.kind;
    return looks_like_text(head, size) ? "it is text" : nullptr;
}

}  // namespace qorvel::run
