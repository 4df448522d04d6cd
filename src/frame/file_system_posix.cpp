// file_system_posix.cpp - the native file system on POSIX hosts.
#ifndef _WIN32

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "frame/file_system.h"

namespace qorvel {

namespace {

static_assert(sizeof(off_t) == 8, "byte offsets must be 64-bit");

status open_for_reading(const char* path, file_handle* handle) noexcept {
    // O_NONBLOCK keeps a FIFO from blocking the host; it has no effect on
    // regular files, the only kind we keep open.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return status::open_not_found;
            case EACCES:
            case EPERM:
                return status::open_access_denied;
            case EISDIR:
                return status::open_not_a_file;
            default:
                return status::open_failed;
        }
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return status::open_failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return status::open_not_a_file;
    }
    *handle = fd;
    return status::ok;
}

status read_at(file_handle handle, std::uint64_t offset, void* destination, std::size_t size,
               std::size_t* got) noexcept {
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        std::size_t chunk = size - done;
        if (chunk > (std::size_t{1} << 30)) chunk = std::size_t{1} << 30;
        ssize_t n = ::pread(static_cast<int>(handle), out + done, chunk, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return status::read_failed;
        }
        if (n == 0) break;  // end of file
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return status::ok;
}

void close_handle(file_handle handle) noexcept { ::close(static_cast<int>(handle)); }

bool create_for_writing(const char* path, file_handle* handle) noexcept {
    // The log goes only into a regular file of its own name. Anything else
    // there (a FIFO that would block the host, a device, a directory, a
    // symlink planted to make us overwrite its target, a hard link that
    // does the same) means no log. The type is looked at before opening, so
    // a device is never even opened; O_NOFOLLOW and O_NONBLOCK cover a swap
    // between the look and the open, and truncation waits until the open
    // file is known to be regular and to have no other name.
    struct stat info;
    if (::lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) return false;
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    *handle = fd;
    return true;
}

bool write_all(file_handle handle, const void* bytes, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(handle), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// POSIX paths are bytes: a UTF-8 path needs no conversion and has no
// length limit of its own beyond the kernel's.
status size_of(file_handle handle, std::uint64_t* size) noexcept {
    struct stat info;
    if (::fstat(static_cast<int>(handle), &info) != 0 || info.st_size < 0) return status::read_failed;
    *size = static_cast<std::uint64_t>(info.st_size);
    return status::ok;
}

status identity_of(file_handle handle, file_identity* identity) noexcept {
    struct stat info;
    if (::fstat(static_cast<int>(handle), &info) != 0) return status::read_failed;
    identity->volume = static_cast<std::uint64_t>(info.st_dev);
    identity->file = static_cast<std::uint64_t>(info.st_ino);
    return status::ok;
}

status modified_of(file_handle handle, std::uint64_t* stamp) noexcept {
    struct stat info;
    if (::fstat(static_cast<int>(handle), &info) != 0) return status::read_failed;
    *stamp = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
             static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return status::ok;
}

#ifdef RWF_NOWAIT
// Cleared for good when the kernel or file system refuses the flag: every
// read then counts as waiting, which only costs the hints.
constinit std::atomic<bool> nowait_reads{true};

bool read_at_if_cached(file_handle handle, std::uint64_t offset, void* destination, std::size_t size,
                       std::size_t* got) noexcept {
    if (size == 0 || size > (std::size_t{1} << 30) || !nowait_reads.load(std::memory_order_relaxed)) return false;
    iovec piece{destination, size};
    ssize_t n;
    do {
        n = ::preadv2(static_cast<int>(handle), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL))
        nowait_reads.store(false, std::memory_order_relaxed);
    // A short count may be the end of the file or the first page not in
    // memory; the waiting read tells them apart.
    if (n < 0 || static_cast<std::size_t>(n) != size) return false;
    *got = size;
    return true;
}
#else
constexpr auto read_at_if_cached = nullptr;
#endif

void will_need(file_handle handle, std::uint64_t offset, std::uint64_t size) noexcept {
    (void)::posix_fadvise(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                          POSIX_FADV_WILLNEED);
}

constinit const file_system posix_file_system = {
    open_for_reading, read_at,     close_handle, create_for_writing, write_all,         open_for_reading,
    size_of,          identity_of, modified_of,  read_at_if_cached,  will_need,
};

}  // namespace

const file_system& native_file_system() noexcept { return posix_file_system; }

}  // namespace qorvel

#endif  // !_WIN32
