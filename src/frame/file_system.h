// file_system.h - the seam between the file layer and the operating system.
//
// The file layer reaches the disk only through these operations. The native
// implementation (file_system_posix.cpp / file_system_win32.cpp) is used
// unless a test or fuzzer installs another table, for instance one that
// serves files from memory or fails the Nth read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace qorvel {

using file_handle = std::intptr_t;

// Which file a handle has open: two handles on the same file give equal
// identities, handles on different files (at one moment) different ones.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const file_identity&) const = default;
};

struct file_system {
    // Opens an existing regular file for reading only, with sharing that lets
    // other processes go on writing, renaming or deleting it. Returns one of
    // the open_* statuses on failure.
    status (*open_for_reading)(const char* path, file_handle* handle) noexcept;
    // Positioned read of up to `size` bytes at byte `offset`; `*got` is the
    // count delivered, short only at the end of the file. Does not move any
    // shared file position.
    status (*read_at)(file_handle handle, std::uint64_t offset, void* destination,
                      std::size_t size, std::size_t* got) noexcept;
    void (*close)(file_handle handle) noexcept;
    // Creates a file for writing (the error log), or truncates it when it
    // exists and is a regular file with no other name. Fails, without
    // opening or blocking, when the name is anything else: a symlink (not
    // followed), a hard link to a file of more names, FIFO, device or
    // directory.
    bool (*create_for_writing)(const char* path, file_handle* handle) noexcept;
    bool (*write_all)(file_handle handle, const void* bytes, std::size_t size) noexcept;
    // The same open for a UTF-8 path of any length: on Windows through the
    // wide-character API, relative paths made absolute and long ones given
    // the \\?\ prefix. The path is taken as it is (no trimming).
    status (*open_path_for_reading)(const char* utf8_path, file_handle* handle) noexcept;
    // The file's size in bytes now; it may change under a running writer.
    status (*size_of)(file_handle handle, std::uint64_t* size) noexcept;
    // The identity of the open file, so a caller can tell whether a name
    // still names it. May be null in a replacement table: identities are
    // then unknown.
    status (*identity_of)(file_handle handle, file_identity* identity) noexcept;
    // When the open file's content was last written, in the file system's
    // own units (nanoseconds on POSIX, 100 ns ticks on Windows): only
    // compared for equality, to tell a file written since a look from one
    // left alone. Its resolution is the file system's, which may be coarse
    // (whole seconds, or two). May be null in a replacement table: times
    // are then unknown.
    status (*modified_of)(file_handle handle, std::uint64_t* stamp) noexcept;
    // read_at, but only when every byte is in memory already: false, with
    // nothing taken, when the read would wait on the device (or the system
    // cannot tell). May be null: then every read counts as waiting.
    bool (*read_at_if_cached)(file_handle handle, std::uint64_t offset, void* destination, std::size_t size,
                              std::size_t* got) noexcept;
    // Asks the system to start bringing `size` bytes at `offset` into memory
    // for a read soon; nothing waits for it. May be null.
    void (*will_need)(file_handle handle, std::uint64_t offset, std::uint64_t size) noexcept;
};

// Positioned read through `files`, keeping only bytes that still lay
// within the file when the read was over. A writer that cuts the file
// zeroes the rest of the cut's page at once, and a read that began before
// the cut may copy those zeros with a full count: bytes that were never the
// file's. After a large read, or a small one holding a word that ends in a
// zero byte, the file's size is asked for and what lies past it is left
// out of `*got`, as a read after the cut would have left it. (A cut followed at once by new writes past it can still
// slip between the read and the size check; only the writer can rule that
// out.)
status read_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t size, std::size_t* got) noexcept;

// The size check of small reads put off to the end of a call: one question
// per call instead of one per read, for a caller whose reads of one node
// meet a zero every step. The reads keep the furthest end they let through
// unasked; at the end of the call still_reaches asks the size once. A file
// that no longer reaches that end was cut during the call, and the caller
// reads again, asking after every read, so that its result (and any error)
// is what reading that way from the start would have given. (A cut and new
// writes past it within the call slip through, as they can between a read
// and its own check.)
struct deferred_cut_check {
    std::uint64_t furthest_end = 0;  // 0: nothing let through unasked
};

// read_within_file, except that a small read that may hold a cut is let
// through whole and its end kept in `deferred`. Large reads are checked at
// once as before. A null `deferred` checks every read at once.
status read_within_file(const file_system& files, file_handle handle, std::uint64_t offset, void* destination,
                        std::size_t size, std::size_t* got, deferred_cut_check* deferred) noexcept;

// read_within_file through read_at_if_cached: false when the bytes are not
// all in memory (nothing taken, `*got` untouched; the caller reads them the
// waiting way), else true with the read's status in `*result`.
bool read_within_file_if_cached(const file_system& files, file_handle handle, std::uint64_t offset,
                                void* destination, std::size_t size, std::size_t* got, deferred_cut_check* deferred,
                                status* result) noexcept;

// Whether the file still reaches every byte `deferred` let through: one
// size question, none when it let nothing through. A size that cannot be
// had counts as reaching, as it does for a read checked at once.
bool still_reaches(const file_system& files, file_handle handle, const deferred_cut_check& deferred) noexcept;

// The operating system's file system.
const file_system& native_file_system() noexcept;

// The table in use: the installed one, else the native one.
const file_system& current_file_system() noexcept;

// Installs `replacement` (nullptr restores the native table). For tests and
// fuzzers only; not safe while a call of the library is in progress.
void install_file_system(const file_system* replacement) noexcept;

}  // namespace qorvel
