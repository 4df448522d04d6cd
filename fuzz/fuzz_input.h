// fuzz_input.h - splitting a fuzz input into a file and the call's parameters.
//
// The parameters come from the input's last bytes, so that mutations of the
// file body leave them alone and the corpus stays meaningful.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qorvel::fuzzing {

class fuzz_input {
public:
    fuzz_input(const std::uint8_t* data, std::size_t size, std::size_t parameter_bytes)
        : parameters_(parameter_bytes, 0) {
        const std::size_t taken = size < parameter_bytes ? size : parameter_bytes;
        if (taken > 0) std::memcpy(parameters_.data(), data + size - taken, taken);
        if (size > taken) file_.assign(data, data + size - taken);
    }
    const std::vector<unsigned char>& file() const { return file_; }
    std::uint8_t byte(std::size_t i) const { return parameters_.at(i); }
    std::int32_t int32(std::size_t i) const {
        std::int32_t v;
        std::memcpy(&v, parameters_.data() + i, 4);
        return v;
    }

private:
    std::vector<unsigned char> parameters_;
    std::vector<unsigned char> file_;
};

// A fuzz finding: say what broke and stop, so the fuzzer keeps the input.
[[noreturn]] inline void fuzz_failure(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

#define QORVEL_FUZZ_CHECK(condition) \
    do {                             \
        if (!(condition)) ::qorvel::fuzzing::fuzz_failure(#condition); \
    } while (0)

// A host buffer with guard bytes on both sides, to catch writes past a
// stated size.
class guarded_buffer {
public:
    explicit guarded_buffer(std::size_t size, unsigned char fill = 0xA5)
        : bytes_(size + 2 * guard, fill), size_(size) {}
    unsigned char* data() { return bytes_.data() + guard; }
    std::size_t size() const { return size_; }
    bool guards_intact() const {
        for (std::size_t i = 0; i < guard; ++i)
            if (bytes_[i] != 0xA5 || bytes_[guard + size_ + i] != 0xA5) return false;
        return true;
    }

private:
    static constexpr std::size_t guard = 64;
    std::vector<unsigned char> bytes_;
    std::size_t size_;
};

// memcmp that also takes the null data() of an empty vector.
inline bool same_bytes(const void* a, const void* b, std::size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

// `value` right-aligned in `width` characters, asterisks when it does not fit.
inline std::string log_field(long long value, std::size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() > width) return std::string(width, '*');
    return std::string(width - digits.size(), ' ') + digits;
}

// The error log a failed open or read leaves, exactly as written.
inline std::string failure_log(const std::string& name, std::int32_t status, long long record) {
#ifdef _WIN32
    const std::string end = "\r\n";
#else
    const std::string end = "\n";
#endif
    return "i/o error reading " + name + end + "i/o error status " + log_field(status, 7) + end +
           "record number " + log_field(record, 10) + end;
}

inline std::string padded_name(const std::string& name) {
    std::string argument = name;
    argument.resize(255, ' ');
    return argument;
}

}  // namespace qorvel::fuzzing
