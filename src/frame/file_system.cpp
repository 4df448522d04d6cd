// file_system.cpp - which file system table is in use.
#include "frame/file_system.h"

#include <algorithm>

namespace qorvel {

namespace {
// Zero at load: the native table is used until something is installed.
constinit const file_system* installed_file_system = nullptr;
}  // namespace

const file_system& current_file_system() noexcept {
    return installed_file_system != nullptr ? *installed_file_system : native_file_system();
}

namespace {

// Below this a read is scanned before the size is asked for; above it one
// more system call is lost in the cost of the read.
constexpr std::size_t scanned_read_bytes = 64 * 1024;

// Whether the bytes of a small read may hold the zeros a cut leaves: a
// cut zeroes from its place onwards, so some word of the file that the read
// touched then ends in a zero byte (words lie on 4-byte offsets). Values
// whose last byte is zero are +0 and the tiniest positives; for them the
// size is asked for too. A system call per small read would double the
// cost of the many small reads of one node or one series.
bool may_hold_a_cut(std::uint64_t offset, const unsigned char* bytes, std::size_t count) noexcept {
    if (count >= scanned_read_bytes || bytes[count - 1] == 0) return true;
    for (std::size_t i = static_cast<std::size_t>(3 - offset % 4); i < count; i += 4)
        if (bytes[i] == 0) return true;
    return false;
}

// What a read that came back with status `s` may keep of its `*got` bytes.
status keep_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t* got, deferred_cut_check* deferred, status s) noexcept {
    if (s != status::ok || *got == 0 || !may_hold_a_cut(offset, static_cast<const unsigned char*>(destination), *got))
        return s;
    if (deferred != nullptr && *got < scanned_read_bytes) {
        deferred->furthest_end = std::max(deferred->furthest_end, offset + *got);
        return s;
    }
    std::uint64_t size_now = 0;
    // A size that cannot be had leaves the read as it came: it was whole.
    if (files.size_of(handle, &size_now) != status::ok) return s;
    if (size_now < offset + *got) *got = size_now > offset ? static_cast<std::size_t>(size_now - offset) : 0;
    return s;
}

}  // namespace

status read_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t size, std::size_t* got, deferred_cut_check* deferred) noexcept {
    return keep_within_file(files, handle, offset, destination, got, deferred,
                            files.read_at(handle, offset, destination, size, got));
}

bool read_within_file_if_cached(const file_system& files, file_handle handle, std::uint64_t offset,
                                void* destination, std::size_t size, std::size_t* got, deferred_cut_check* deferred,
                                status* result) noexcept {
    std::size_t taken = 0;
    if (files.read_at_if_cached == nullptr || !files.read_at_if_cached(handle, offset, destination, size, &taken))
        return false;
    *got = taken;
    *result = keep_within_file(files, handle, offset, destination, got, deferred, status::ok);
    return true;
}

status read_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t size, std::size_t* got) noexcept {
    return read_within_file(files, handle, offset, destination, size, got, nullptr);
}

bool still_reaches(const file_system& files, file_handle handle, const deferred_cut_check& deferred) noexcept {
    if (deferred.furthest_end == 0) return true;
    std::uint64_t size_now = 0;
    if (files.size_of(handle, &size_now) != status::ok) return true;
    return size_now >= deferred.furthest_end;
}

void install_file_system(const file_system* replacement) noexcept { installed_file_system = replacement; }

}  // namespace qorvel
