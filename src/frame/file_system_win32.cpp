// file_system_win32.cpp - the native file system on Windows.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "frame/file_system.h"

namespace qorvel {

namespace {

HANDLE as_handle(file_handle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

status open_for_reading(const char* path, file_handle* handle) noexcept {
    // Full sharing: a simulation that is still writing (or rotating) its
    // results must not be disturbed by a host that reads them.
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (::GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
            case ERROR_BAD_NETPATH:
                return status::open_not_found;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return status::open_access_denied;
            default:
                return status::open_failed;
        }
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return status::open_not_a_file;
    }
    *handle = reinterpret_cast<file_handle>(h);
    return status::ok;
}

status read_at(file_handle handle, std::uint64_t offset, void* destination, std::size_t size,
               std::size_t* got) noexcept {
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        std::size_t remaining = size - done;
        DWORD chunk = remaining > (std::size_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(remaining);
        std::uint64_t at = offset + done;
        // An OVERLAPPED position on a synchronous handle makes a positioned
        // read with a full 64-bit offset.
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!::ReadFile(as_handle(handle), out + done, chunk, &n, &position)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            *got = done;
            return status::read_failed;
        }
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return status::ok;
}

void close_handle(file_handle handle) noexcept { ::CloseHandle(as_handle(handle)); }

bool create_for_writing(const char* path, file_handle* handle) noexcept {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    *handle = reinterpret_cast<file_handle>(h);
    return true;
}

bool write_all(file_handle handle, const void* bytes, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        DWORD chunk = size > (std::size_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!::WriteFile(as_handle(handle), p, chunk, &n, nullptr) || n == 0) return false;
        p += n;
        size -= n;
    }
    return true;
}

constinit const file_system windows_file_system = {
    open_for_reading, read_at, close_handle, create_for_writing, write_all,
};

}  // namespace

const file_system& native_file_system() noexcept { return windows_file_system; }

}  // namespace qorvel

#endif  // _WIN32
