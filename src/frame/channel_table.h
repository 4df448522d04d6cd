// channel_table.h - the process-wide table of open channels.
//
// A channel is a positive number under which a file is open. Data files take
// the lowest free number from 15 up, the error log the lowest from 25 up;
// numbers below 15 are never taken by this library. Other code in the process
// may hold numbers too (hold_channel), which pushes the library higher.
//
// Not thread-safe: the routines that use it are called one at a time.
#pragma once

#include <cstdint>

#include "frame/file_system.h"

namespace qorvel {

inline constexpr std::int32_t first_data_channel = 15;
inline constexpr std::int32_t first_log_channel = 25;
// Closed at the end of every successful results extraction; never opened here.
inline constexpr std::int32_t results_side_channel = 99;

// How many channels can be open at once, by the library and by other code
// together. The library itself needs two at most (a data file and the log).
inline constexpr int channel_table_capacity = 64;

enum class channel_use : std::uint8_t { free = 0, data_file, error_log, held_elsewhere };

struct block_buffer;

struct channel {
    std::int32_t number;         // 0 while the slot is free
    channel_use use;
    file_handle handle;
    std::int32_t record_length;  // record units of 4 bytes
    block_buffer* buffer;        // owned while a data file is open
};

// Takes the lowest number at or above `first` on which nothing is open and
// returns its slot, or nullptr when every slot of the table is in use.
channel* claim_channel(std::int32_t first, channel_use use) noexcept;

// The slot open under `number`, or nullptr.
channel* find_channel(std::int32_t number) noexcept;

// Marks the slot free again. The caller has released what it held.
void release_channel(channel* slot) noexcept;

// Marks `number` as taken by code outside the library (for instance a host
// that shares its unit numbers with us). Returns false when it is taken
// already or the table is full. close_channel frees it again.
bool hold_channel(std::int32_t number) noexcept;

}  // namespace qorvel
