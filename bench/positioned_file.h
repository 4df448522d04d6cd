// positioned_file.h - the benchmark's own positioned reads.
//
// The limits the library is measured against: reads at explicit offsets
// (pread on POSIX, ReadFile with an OVERLAPPED offset on Windows), the same
// system calls the library makes, so a ratio to them is the library's own
// overhead on that platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

class positioned_file {
public:
    // Opens `path` for reading; exits the program when it cannot.
    explicit positioned_file(const std::string& path);
    ~positioned_file();
    positioned_file(const positioned_file&) = delete;
    positioned_file& operator=(const positioned_file&) = delete;

    // Reads `size` bytes at `offset`; exits the program on a short read.
    void read_at(std::uint64_t offset, void* destination, std::size_t size) const;

private:
    std::intptr_t handle_;
};

// The size of a file in bytes, or -1 when it does not exist.
std::int64_t file_size(const std::string& path);

// Creates or replaces `path` and appends to it; exits on failure.
class output_file {
public:
    explicit output_file(const std::string& path);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    void write(const void* data, std::size_t size);

private:
    std::intptr_t handle_;
};

// "Linux", "Windows" or "Windows under Wine".
std::string platform_name();

}  // namespace bench
