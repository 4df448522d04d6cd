// data_file.cpp - the data-file open, record reads and the block buffer.
#include "frame/data_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "frame/channel_table.h"
#include "frame/file_name.h"
#include "frame/file_system.h"

namespace qorvel {

// Bytes of the file most recently read, kept only while the file is open.
struct block_buffer {
    // Reading on from where the last fill ended doubles the next fill up to
    // the capacity; a jump elsewhere starts again with a small fill, so a
    // reader that picks one node block per step pays for a few cache lines,
    // not a megabyte.
    static constexpr std::size_t capacity = std::size_t{256} << 10;
    static constexpr std::size_t first_fill = 256;
    static constexpr std::size_t alignment = 64;
    // Requests at least this large bypass the buffer and land in place.
    static constexpr std::size_t direct_threshold = unchanged_on_failure_bytes;

    std::uint64_t start;
    std::size_t length;
    std::size_t next_fill;
    bool deferring;  // small reads' size checks wait for reads_still_in_file
    deferred_cut_check deferred;
    unsigned char bytes[capacity];
};

namespace {

constexpr std::uint64_t largest_offset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::int64_t largest_record_number = std::numeric_limits<std::int32_t>::max();

channel* open_data_channel(std::int32_t number) noexcept {
    channel* slot = find_channel(number);
    return (slot != nullptr && slot->use == channel_use::data_file) ? slot : nullptr;
}

// Every read of the channel goes through here, so that a deferral covers them all.
status read_channel(const channel& ch, std::uint64_t offset, void* destination, std::size_t size,
                    std::size_t* got) noexcept {
    block_buffer& b = *ch.buffer;
    return read_within_file(current_file_system(), ch.handle, offset, destination, size, got,
                            b.deferring ? &b.deferred : nullptr);
}

std::uint64_t record_bytes(const channel& ch) noexcept {
    return static_cast<std::uint64_t>(ch.record_length) * record_unit_bytes;
}

// Confirms that the file reaches `end` bytes by reading its last byte.
status confirm_file_reaches(const channel& ch, std::uint64_t end) noexcept {
    unsigned char last;
    std::size_t got = 0;
    status s = read_channel(ch, end - 1, &last, 1, &got);
    if (s != status::ok) return s;
    return got == 1 ? status::ok : status::read_past_end;
}

// Copies `size` bytes at `offset` into `destination`, provided the file
// reaches `required_end` (the end of the record the bytes belong to).
status fetch(channel& ch, std::uint64_t offset, unsigned char* destination, std::size_t size,
             std::uint64_t required_end) noexcept {
    block_buffer& buffer = *ch.buffer;
    const std::uint64_t buffered_end = buffer.start + buffer.length;
    if (offset >= buffer.start && required_end <= buffered_end) {
        std::memcpy(destination, buffer.bytes + (offset - buffer.start), size);
        return status::ok;
    }

    if (size >= block_buffer::direct_threshold) {
        std::size_t got = 0;
        status s = read_channel(ch, offset, destination, size, &got);
        if (s != status::ok) return s;
        if (got < size) return status::read_past_end;
        return required_end > offset + size ? confirm_file_reaches(ch, required_end) : status::ok;
    }

    const bool reading_on = buffer.length > 0 && offset >= buffer.start && offset <= buffered_end + buffer.length;
    buffer.next_fill =
        reading_on ? std::min(buffer.next_fill * 2, block_buffer::capacity) : block_buffer::first_fill;

    constexpr std::uint64_t align_mask = ~static_cast<std::uint64_t>(block_buffer::alignment - 1);
    std::uint64_t fill_start = offset & align_mask;
    const std::uint64_t wanted_end = std::min(required_end, offset + block_buffer::capacity);
    if (wanted_end - fill_start > block_buffer::capacity) fill_start = offset;
    std::uint64_t fill = std::max<std::uint64_t>(buffer.next_fill, wanted_end - fill_start);
    fill = (fill + block_buffer::alignment - 1) & align_mask;
    fill = std::min<std::uint64_t>(fill, block_buffer::capacity);

    std::size_t got = 0;
    buffer.length = 0;
    status s = read_channel(ch, fill_start, buffer.bytes, static_cast<std::size_t>(fill), &got);
    if (s != status::ok) return s;
    buffer.start = fill_start;
    buffer.length = got;

    const std::uint64_t filled_end = fill_start + got;
    if (offset + size > filled_end) return status::read_past_end;
    if (required_end > filled_end) {
        if (got < fill) return status::read_past_end;  // the fill met the end of the file
        s = confirm_file_reaches(ch, required_end);
        if (s != status::ok) return s;
    }
    std::memcpy(destination, buffer.bytes + (offset - fill_start), size);
    return status::ok;
}

status open_with_length(const char* file_name, std::int64_t record_length,
                        std::int32_t* channel_number) noexcept {
    const open_path path = path_for_name(file_name);
    channel* slot = claim_channel(first_data_channel, channel_use::data_file);
    if (slot == nullptr) {
        *channel_number = 0;
        return status::open_no_channel;
    }
    *channel_number = slot->number;

    status s = status::ok;
    if (record_length < 1 || record_length > std::numeric_limits<std::int32_t>::max())
        s = status::open_bad_record_length;
    else if (path.text[0] == '\0')
        s = status::open_empty_name;
    else
        s = current_file_system().open_for_reading(path.text, &slot->handle);
    if (s != status::ok) {
        release_channel(slot);
        return s;
    }

    slot->buffer = new (std::nothrow) block_buffer;
    if (slot->buffer == nullptr) {
        current_file_system().close(slot->handle);
        release_channel(slot);
        return status::open_out_of_memory;
    }
    slot->buffer->start = 0;
    slot->buffer->length = 0;
    slot->buffer->next_fill = block_buffer::first_fill;
    slot->buffer->deferring = false;
    slot->buffer->deferred = {};
    slot->record_length = static_cast<std::int32_t>(record_length);
    return status::ok;
}

// Checks a record number and finds its first byte.
status locate_record(const channel& ch, std::int64_t record_number, std::uint64_t* offset) noexcept {
    if (record_number < 1) return status::read_record_below_one;
    if (record_number > largest_record_number) return status::read_out_of_range;
    // (2^31 - 2) x (4 x (2^31 - 1)) + 4 x (2^31 - 1) < 2^64: no wrap possible.
    const std::uint64_t first = static_cast<std::uint64_t>(record_number - 1) * record_bytes(ch);
    if (first + record_bytes(ch) > largest_offset) return status::read_out_of_range;
    *offset = first;
    return status::ok;
}

}  // namespace

status open_data_file(const char* file_name, std::int32_t* channel_number) noexcept {
    return open_with_length(file_name, record_length_for_name(file_name), channel_number);
}

status open_data_file(const char* file_name, std::int64_t explicit_record_length,
                      std::int32_t* channel_number) noexcept {
    return open_with_length(file_name, explicit_record_length, channel_number);
}

status read_record_part(std::int32_t channel_number, std::int64_t record_number, std::uint64_t offset_in_record,
                        void* destination, std::size_t size) noexcept {
    channel* ch = open_data_channel(channel_number);
    if (ch == nullptr) return status::read_not_open;
    std::uint64_t record_start = 0;
    status s = locate_record(*ch, record_number, &record_start);
    if (s != status::ok) return s;
    const std::uint64_t record_end = record_start + record_bytes(*ch);
    if (offset_in_record > record_bytes(*ch) || size > record_bytes(*ch) - offset_in_record)
        return status::read_beyond_record;
    const std::uint64_t offset = record_start + offset_in_record;
    if (size > block_buffer::capacity) {
        // Pieces larger than the buffer land in place; then make sure the
        // whole record is there.
        std::size_t got = 0;
        s = read_channel(*ch, offset, destination, size, &got);
        if (s != status::ok) return s;
        if (got < size) return status::read_past_end;
        return confirm_file_reaches(*ch, record_end);
    }
    return fetch(*ch, offset, static_cast<unsigned char*>(destination), size, record_end);
}

status read_record(std::int32_t channel_number, std::int64_t record_number, void* items,
                   std::size_t item_bytes) noexcept {
    return read_record_part(channel_number, record_number, 0, items, item_bytes);
}

status read_records(std::int32_t channel_number, std::int64_t first_record, std::int64_t record_count,
                    void* destination, std::int64_t* records_read) noexcept {
    *records_read = 0;
    if (record_count <= 0) return status::ok;
    channel* ch = open_data_channel(channel_number);
    if (ch == nullptr) return status::read_not_open;
    std::uint64_t offset = 0;
    status s = locate_record(*ch, first_record, &offset);
    if (s != status::ok) return s;

    // Records past the 32-bit or 63-bit limits cannot be addressed; read up
    // to them and fail there, as a record-at-a-time reader would.
    const std::uint64_t each = record_bytes(*ch);
    const std::int64_t by_number = largest_record_number - first_record + 1;
    const std::int64_t by_offset = static_cast<std::int64_t>((largest_offset - offset) / each);
    const std::int64_t addressable = std::min({record_count, by_number, by_offset});
    const std::uint64_t total = static_cast<std::uint64_t>(addressable) * each;

    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t whole = 0;
    if (total >= block_buffer::direct_threshold) {
        std::size_t got = 0;
        s = read_channel(*ch, offset, out, static_cast<std::size_t>(total), &got);
        whole = static_cast<std::int64_t>(got / each);
        if (s == status::ok && whole < addressable) s = status::read_past_end;
    } else {
        s = fetch(*ch, offset, out, static_cast<std::size_t>(total), offset + total);
        if (s == status::ok) {
            whole = addressable;
        } else if (s == status::read_past_end) {
            // Find the first record that is missing, one at a time. Only the
            // end of the file is searched for: a refused read stays refused.
            while (whole < addressable) {
                const std::uint64_t at = offset + static_cast<std::uint64_t>(whole) * each;
                s = fetch(*ch, at, out + (at - offset), static_cast<std::size_t>(each), at + each);
                if (s != status::ok) break;
                ++whole;
            }
        }
    }
    *records_read = whole;
    if (s != status::ok) return s;
    return addressable < record_count ? status::read_out_of_range : status::ok;
}

void defer_cut_checks(std::int32_t channel_number) noexcept {
    channel* ch = open_data_channel(channel_number);
    if (ch == nullptr) return;
    ch->buffer->deferring = true;
    ch->buffer->deferred = {};
}

bool reads_still_in_file(std::int32_t channel_number) noexcept {
    channel* ch = open_data_channel(channel_number);
    if (ch == nullptr || !ch->buffer->deferring) return true;
    block_buffer& b = *ch->buffer;
    b.deferring = false;
    if (still_reaches(current_file_system(), ch->handle, b.deferred)) return true;
    // What the buffer holds may be the zeros of the cut.
    b.length = 0;
    b.next_fill = block_buffer::first_fill;
    return false;
}

std::int32_t record_length_of(std::int32_t channel_number) noexcept {
    const channel* ch = open_data_channel(channel_number);
    return ch != nullptr ? ch->record_length : 0;
}

void close_channel(std::int32_t channel_number) noexcept {
    channel* slot = find_channel(channel_number);
    if (slot == nullptr) return;
    if (slot->use == channel_use::data_file) {
        current_file_system().close(slot->handle);
        delete slot->buffer;
    }
    release_channel(slot);
}

}  // namespace qorvel
