// sparse_file.cpp - files of many gigabytes that take no room on disk.
#include "sparse_file.h"

#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qorvel::testing {

#ifdef _WIN32

void write_sparse_file(const std::string& path, std::uint64_t size, const std::vector<file_piece>& pieces) {
    // Share mode 0 opens the file exclusively, and CREATE_ALWAYS truncates any existing file with
    // this name.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    DWORD ignored = 0;
    // Without this NTFS fills the gap with zeros on disk; other file systems
    // (and Wine on Linux) make holes by themselves and may refuse it.
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Setting the end first gives the file its full size. Because ok is chained with &&, every
    // later step is skipped after the first failure, but the handle is still closed before the
    // throw.
    bool ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    for (const file_piece& piece : pieces) {
        OVERLAPPED at = {};
        // The offset is split into 32-bit halves so that WriteFile writes at that absolute
        // position; offset 0x100000010 gives OffsetHigh 1 and Offset 0x10.
        at.Offset = static_cast<DWORD>(piece.offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(piece.offset >> 32);
        DWORD written = 0;
        // The DWORD cast limits one piece to less than 4 GiB, and a short write counts as a
        // failure.
        ok = ok && ::WriteFile(h, piece.content.data(), static_cast<DWORD>(piece.content.size()), &written, &at) &&
             written == piece.content.size();
    }
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

#else

void write_sparse_file(const std::string& path, std::uint64_t size, const std::vector<file_piece>& pieces) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // ftruncate sets the full size, leaving a hole where the file system supports holes. pwrite
    // then places each piece at its absolute offset.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const file_piece& piece : pieces)
        ok = ok && ::pwrite(fd, piece.content.data(), piece.content.size(), static_cast<off_t>(piece.offset)) ==
                       static_cast<ssize_t>(piece.content.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

#endif

}  // namespace qorvel::testing
