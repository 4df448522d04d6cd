// guarded_array.h - a caller's array between guard bands, for tests that
// hand the library arrays and check it kept to their stated sizes.
//
// The elements start as a canary byte pattern, so a test can also tell an
// array the call left alone from one it wrote.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qorvel::testing {

template <class T>
class guarded_array {
public:
    explicit guarded_array(std::size_t count, unsigned char canary = 0xC3)
        : storage_(count * sizeof(T) + 2 * band, canary), count_(count), canary_(canary) {
        std::fill_n(storage_.begin(), band, guard_byte);
        std::fill_n(storage_.rbegin(), band, guard_byte);
    }

    T* data() { return reinterpret_cast<T*>(storage_.data() + band); }
    std::size_t size() const { return count_; }

    bool guards_intact() const {
        for (std::size_t i = 0; i < band; ++i)
            if (storage_[i] != guard_byte || storage_[storage_.size() - 1 - i] != guard_byte) return false;
        return true;
    }
    // Every element still holds the canary.
    bool untouched() const {
        for (std::size_t i = band; i < band + count_ * sizeof(T); ++i)
            if (storage_[i] != canary_) return false;
        return true;
    }
    std::vector<T> values() const {
        std::vector<T> out(count_);
        if (count_ > 0) std::memcpy(out.data(), storage_.data() + band, count_ * sizeof(T));
        return out;
    }

private:
    static constexpr std::size_t band = 64;  // keeps the elements 16-byte aligned as well
    static constexpr unsigned char guard_byte = 0xA5;
    std::vector<unsigned char> storage_;
    std::size_t count_;
    unsigned char canary_;
};

}  // namespace qorvel::testing
