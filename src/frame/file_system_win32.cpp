// file_system_win32.cpp - the native file system on Windows.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "frame/file_system.h"

namespace qorvel {

namespace {

HANDLE as_handle(file_handle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

// Attributes that make a name unfit for the error log: it is written only
// into a plain file that may be written, never through a link or junction,
// never to a device. Read-only is looked at as well because an
// administrator's open would otherwise override it.
constexpr DWORD not_a_log_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE |
                                 FILE_ATTRIBUTE_READONLY;

bool same_text_ignoring_case(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// A Unix symlink under Wine carries no reparse attribute and is followed
// silently; the open file's final path then names the link's target. The
// file is where it was named when its final path is its directory's final
// path and its name. When a final path cannot be had, the attribute checks
// stand alone.
bool opened_where_named(HANDLE file, const char* path) noexcept {
    constexpr DWORD capacity = 4096;
    char file_path[capacity];
    const DWORD file_length = ::GetFinalPathNameByHandleA(file, file_path, capacity, FILE_NAME_NORMALIZED);
    if (file_length == 0 || file_length >= capacity) return true;

    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    char directory_name[capacity];
    const std::size_t directory_length = static_cast<std::size_t>(name - path);
    if (directory_length + 2 > capacity) return true;
    if (directory_length == 0) {
        directory_name[0] = '.';
        directory_name[1] = '\0';
    } else {
        for (std::size_t i = 0; i < directory_length; ++i) directory_name[i] = path[i];
        directory_name[directory_length] = '\0';
    }
    HANDLE directory = ::CreateFileA(directory_name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return true;
    char expected[capacity];
    DWORD length = ::GetFinalPathNameByHandleA(directory, expected, capacity, FILE_NAME_NORMALIZED);
    ::CloseHandle(directory);
    if (length == 0 || length >= capacity) return true;
    if (length > 0 && expected[length - 1] != '\\') expected[length++] = '\\';
    for (const char* p = name; *p != '\0'; ++p) {
        if (length + 1 >= capacity) return true;
        expected[length++] = *p;
    }
    expected[length] = '\0';
    return same_text_ignoring_case(file_path, expected);
}

// Why an open for reading was refused, as a status; `error` is
// GetLastError() right after the open, `attributes` those of the name.
// Windows refuses to open a directory as a file with ERROR_ACCESS_DENIED;
// it is named as the POSIX build names it.
status refused_open(DWORD error, DWORD attributes) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_FILENAME_EXCED_RANGE:
            return status::open_not_found;
        case ERROR_ACCESS_DENIED:
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return status::open_not_a_file;
            return status::open_access_denied;
        case ERROR_SHARING_VIOLATION:
            return status::open_access_denied;
        default:
            return status::open_failed;
    }
}

// Keeps the handle of a disk file; anything else (a pipe, a console, a
// device) is closed again.
status adopt_opened(HANDLE h, file_handle* handle) noexcept {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return status::open_not_a_file;
    }
    *handle = reinterpret_cast<file_handle>(h);
    return status::ok;
}

status open_for_reading(const char* path, file_handle* handle) noexcept {
    // Full sharing: a simulation that is still writing (or rotating) its
    // results must not be disturbed by a host that reads them.
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return refused_open(error, error == ERROR_ACCESS_DENIED ? ::GetFileAttributesA(path) : 0);
    }
    return adopt_opened(h, handle);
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
    // Looked at before opening, so a device is never opened on purpose; the
    // handle is checked again because the name may change in between. An
    // existing file is opened and truncated only once it is known to be a
    // plain file of one name (a second hard link would let whoever made it
    // choose what we overwrite); a new one is made with CREATE_NEW, which
    // will not create the target of a dangling link.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not what it points
    // to.
    const DWORD before = ::GetFileAttributesA(path);
    if (before != INVALID_FILE_ATTRIBUTES && (before & not_a_log_file) != 0) return false;
    constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND)
        h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & not_a_log_file) != 0 || info.nNumberOfLinks > 1 || !opened_where_named(h, path) ||
        !::SetEndOfFile(h)) {
        ::CloseHandle(h);
        return false;
    }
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

// UTF-8 to UTF-16 into `wide` (a buffer of `capacity` characters, NUL
// included); 0 when the text is not UTF-8 or does not fit.
int widen(const char* utf8, wchar_t* wide, int capacity) noexcept {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, capacity);
}

// A full path with the \\?\ prefix (\\?\UNC\ for a share) lifts the
// 260-character limit; such a path is taken literally, so it must be
// absolute and normalised first, which GetFullPathNameW does.
wchar_t* long_path_of(const char* utf8_path) noexcept {
    const int wide_length = widen(utf8_path, nullptr, 0);
    if (wide_length <= 1) return nullptr;
    auto* wide = new (std::nothrow) wchar_t[static_cast<std::size_t>(wide_length)];
    if (wide == nullptr) return nullptr;
    if (widen(utf8_path, wide, wide_length) != wide_length) {
        delete[] wide;
        return nullptr;
    }
    const bool already_prefixed = wide_length > 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
                                  (wide[2] == L'?' || wide[2] == L'.') && wide[3] == L'\\';
    if (already_prefixed) return wide;

    const DWORD full_length = ::GetFullPathNameW(wide, 0, nullptr, nullptr);
    // Room for the longest prefix, \\?\UNC\, in place of a share's \\.
    const std::size_t capacity = static_cast<std::size_t>(full_length) + 8;
    auto* result = full_length == 0 ? nullptr : new (std::nothrow) wchar_t[capacity];
    if (result == nullptr) {
        delete[] wide;
        return nullptr;
    }
    wchar_t* full = result + 8;
    const DWORD written = ::GetFullPathNameW(wide, full_length, full, nullptr);
    delete[] wide;
    if (written == 0 || written >= full_length) {
        delete[] result;
        return nullptr;
    }
    const bool share = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const std::size_t prefix_length = share ? 7 : 4;
    // A share keeps one of its two leading backslashes after \\?\UNC.
    const wchar_t* rest = share ? full + 1 : full;
    const std::size_t rest_length = static_cast<std::size_t>(written) - static_cast<std::size_t>(rest - full);
    std::memmove(result + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    std::memcpy(result, prefix, prefix_length * sizeof(wchar_t));
    return result;
}

status open_path_for_reading(const char* utf8_path, file_handle* handle) noexcept {
    wchar_t* path = long_path_of(utf8_path);
    if (path == nullptr) return status::open_not_found;
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    status s = status::ok;
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        s = refused_open(error, error == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(path) : 0);
    }
    delete[] path;
    return s == status::ok ? adopt_opened(h, handle) : s;
}

status size_of(file_handle handle, std::uint64_t* size) noexcept {
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(as_handle(handle), &bytes) || bytes.QuadPart < 0) return status::read_failed;
    *size = static_cast<std::uint64_t>(bytes.QuadPart);
    return status::ok;
}

status identity_of(file_handle handle, file_identity* identity) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(as_handle(handle), &info)) return status::read_failed;
    identity->volume = info.dwVolumeSerialNumber;
    identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return status::ok;
}

status modified_of(file_handle handle, std::uint64_t* stamp) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(as_handle(handle), &info)) return status::read_failed;
    *stamp = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
             info.ftLastWriteTime.dwLowDateTime;
    return status::ok;
}

// No read that refuses to wait, and no hint that helped under Wine: every
// read of a step waits its turn.
constinit const file_system windows_file_system = {
    open_for_reading, read_at,     close_handle, create_for_writing, write_all, open_path_for_reading,
    size_of,          identity_of, modified_of,  nullptr,            nullptr,
};

}  // namespace

const file_system& native_file_system() noexcept { return windows_file_system; }

}  // namespace qorvel

#endif  // _WIN32
