// channel_table.cpp - the process-wide table of open channels.
#include "frame/channel_table.h"

namespace qorvel {

namespace {
// Zero bytes at load: every slot free.
constinit channel channels[channel_table_capacity] = {};

channel* free_slot() noexcept {
    for (channel& slot : channels)
        if (slot.use == channel_use::free) return &slot;
    return nullptr;
}
}  // namespace

channel* find_channel(std::int32_t number) noexcept {
    if (number <= 0) return nullptr;
    for (channel& slot : channels)
        if (slot.use != channel_use::free && slot.number == number) return &slot;
    return nullptr;
}

channel* claim_channel(std::int32_t first, channel_use use) noexcept {
    channel* slot = free_slot();
    if (slot == nullptr) return nullptr;
    // At most capacity - 1 numbers are taken, so the search ends well before
    // the number could overflow.
    std::int32_t number = first;
    while (find_channel(number) != nullptr) ++number;
    *slot = channel{number, use, 0, 0, nullptr};
    return slot;
}

void release_channel(channel* slot) noexcept { *slot = channel{}; }

bool hold_channel(std::int32_t number) noexcept {
    if (number <= 0 || find_channel(number) != nullptr) return false;
    channel* slot = free_slot();
    if (slot == nullptr) return false;
    *slot = channel{number, channel_use::held_elsewhere, 0, 0, nullptr};
    return true;
}

}  // namespace qorvel
