// positioned_file.cpp - pread on POSIX, OVERLAPPED ReadFile on Windows.
#include "positioned_file.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace bench {

namespace {

// Prints "<what> failed: <path>" to stderr and exits with status 2, so every open, read and write
// failure in this file ends the program instead of returning an error; for reads the "path" is the
// offset text.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), path.c_str());
    std::exit(2);
}

}  // namespace

#ifdef _WIN32

// The handle is kept as an integer so the header needs no Windows types; each method casts it back
// to HANDLE.
positioned_file::positioned_file(const std::string& path) {
    // The library's own sharing, so the limit pays what the library pays.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("open", path);
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

positioned_file::~positioned_file() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void positioned_file::read_at(std::uint64_t offset, void* destination, std::size_t size) const {
    // A zeroed OVERLAPPED carries the 64-bit offset as two 32-bit halves: offset 0x100000010 gives
    // Offset 0x10 and OffsetHigh 1; the handle is not opened for overlapped I/O, so ReadFile reads
    // synchronously at that position.
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    // A short count fails like a false return, so a read running past the end of the file exits
    // rather than returning fewer bytes.
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), destination, static_cast<DWORD>(size), &n, &position) ||
        n != size)
        fail("ReadFile", "at offset " + std::to_string(offset));
}

std::int64_t file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The size is joined from its high and low 32-bit halves; any failed query, not only a missing
    // file, gives -1.
    return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

output_file::output_file(const std::string& path) {
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps other handles from opening
    // it while this one is open.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("create", path);
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

output_file::~output_file() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void output_file::write(const void* data, std::size_t size) {
    DWORD n = 0;
    // One WriteFile call must write everything; a partial write counts as a failure here, where
    // the POSIX version loops.
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &n, nullptr) || n != size)
        fail("write", "sample file");
}

std::string platform_name() {
    using version_query = const char*(__cdecl*)();
    // Only ntdll under Wine exports wine_get_version; on Windows GetProcAddress returns null and
    // the name has no suffix.
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    const auto wine_version =
        ntdll != nullptr ? reinterpret_cast<version_query>(
                               reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                         : nullptr;
    return wine_version != nullptr ? std::string("Windows DLL under Wine ") + wine_version() : "Windows DLL";
}

#else

positioned_file::positioned_file(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path);
    handle_ = fd;
}

positioned_file::~positioned_file() { ::close(static_cast<int>(handle_)); }

void positioned_file::read_at(std::uint64_t offset, void* destination, std::size_t size) const {
    // pread takes the offset per call and leaves the file position alone; a -1 error and a short
    // read at end of file both exit.
    const ssize_t n = ::pread(static_cast<int>(handle_), destination, size, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(size)) fail("pread", "at offset " + std::to_string(offset));
}

std::int64_t file_size(const std::string& path) {
    struct stat info;
    // Any stat failure gives -1.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

output_file::output_file(const std::string& path) {
    // O_TRUNC empties an existing file; 0644 is the mode before the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", path);
    handle_ = fd;
}

output_file::~output_file() { ::close(static_cast<int>(handle_)); }

void output_file::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // write may take fewer bytes than asked, so the loop advances past what it wrote until nothing
    // is left; a return of 0 or -1 exits.
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n <= 0) fail("write", "sample file");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string platform_name() {
    struct utsname u;
    // The kernel release from uname goes in the parentheses; without it the name is bare.
    return ::uname(&u) == 0 ? std::string("Linux .so (") + u.release + ")" : "Linux .so";
}

#endif

}  // namespace bench
