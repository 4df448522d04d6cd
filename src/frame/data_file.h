// data_file.h - numbered fixed-length records of a data file.
//
// A data file opened with record length L (in 4-byte record units) is read
// as records of 4 x L bytes; record k (from 1) starts at byte (k - 1) x 4 x L.
// Reads are served from a block buffer filled by 64-bit positioned reads, so
// a reader may ask for one word at a time without paying a system call for
// each. Nothing is cached across opens: a file that grows or shrinks between
// calls (a simulation still writing) is seen as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace qorvel {

inline constexpr std::int64_t record_unit_bytes = 4;
inline constexpr std::int32_t whole_record_length = 32;  // 128-byte records
inline constexpr std::int32_t word_record_length = 1;    // 4-byte records
inline constexpr std::size_t unchanged_on_failure_bytes = std::size_t{64} << 10;

// Opens `file_name` (255 characters) read-only on the lowest free channel
// from 15 up, with the record length chosen by the name's last character.
// `*channel_number` receives the channel in every case (0 when the channel
// table is full); on failure nothing stays open on it.
status open_data_file(const char* file_name, std::int32_t* channel_number) noexcept;

// The same with an explicit record length, used unchanged whatever the name.
// A length below 1 or above the 32-bit range is refused.
status open_data_file(const char* file_name, std::int64_t explicit_record_length,
                      std::int32_t* channel_number) noexcept;

// Copies the first `item_bytes` bytes of record `record_number` into `items`.
// Fails when the record number is below 1 or beyond the 32-bit range, when
// the items need more bytes than a record holds, or when the record does not
// lie wholly within the file as it is now. On failure `items` is unchanged
// when it is shorter than unchanged_on_failure_bytes (such reads are served
// from the block buffer); longer reads land in place and may leave part of
// the record behind.
status read_record(std::int32_t channel_number, std::int64_t record_number, void* items,
                   std::size_t item_bytes) noexcept;

// Copies `size` bytes from byte `offset_in_record` of record `record_number`
// on, with the same checks as read_record: the bytes must lie inside the
// record and the whole record within the file. Lets a reader move a record
// longer than its scratch in pieces. On failure, as read_record.
status read_record_part(std::int32_t channel_number, std::int64_t record_number, std::uint64_t offset_in_record,
                        void* destination, std::size_t size) noexcept;

// Copies `record_count` whole consecutive records from `first_record` on into
// `destination` (record_count x 4 x L bytes). `*records_read` receives the
// number of leading records delivered whole; on failure the record that
// failed is first_record + *records_read, and the bytes of destination from
// that record on are unspecified.
status read_records(std::int32_t channel_number, std::int64_t first_record, std::int64_t record_count,
                    void* destination, std::int64_t* records_read) noexcept;

// From now on, small reads on the channel that may hold the zeros of a cut
// do not ask the file's size each (file_system.h): reads_still_in_file asks
// once for all of them. Nothing happens when nothing is open on it.
void defer_cut_checks(std::int32_t channel_number) noexcept;

// Ends a deferral: whether the file still reaches every byte read on the
// channel since defer_cut_checks (one size question at most; true when
// nothing was deferred). When false the file was cut during the reads, the
// buffer is emptied, and the caller reads again, every read now checked at
// once as it was before the deferral.
bool reads_still_in_file(std::int32_t channel_number) noexcept;

// The record length, in record units, the channel was opened with (0 when
// nothing is open on it).
std::int32_t record_length_of(std::int32_t channel_number) noexcept;

// Closes whatever is open on the channel; nothing happens when nothing is.
void close_channel(std::int32_t channel_number) noexcept;

}  // namespace qorvel
