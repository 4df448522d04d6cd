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

void install_file_system(const file_system* replacement) noexcept { installed_file_system = replacement; }

}  // namespace qorvel
