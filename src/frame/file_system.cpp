// file_system.cpp - which file system table is in use.
#include "frame/file_system.h"

namespace qorvel {

namespace {
// Zero at load: the native table is used until something is installed.
constinit const file_system* installed_file_system = nullptr;
}  // namespace

const file_system& current_file_system() noexcept {
    return installed_file_system != nullptr ? *installed_file_system : native_file_system();
}

status read_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t size, std::size_t* got) noexcept {
    const status s = files.read_at(handle, offset, destination, size, got);
    if (s != status::ok || *got == 0) return s;
    std::uint64_t size_now = 0;
    // A size that cannot be had leaves the read as it came: it was whole.
    if (files.size_of(handle, &size_now) != status::ok) return s;
    if (size_now < offset + *got) *got = size_now > offset ? static_cast<std::size_t>(size_now - offset) : 0;
    return s;
}

void install_file_system(const file_system* replacement) noexcept { installed_file_system = replacement; }

}  // namespace qorvel
