// memory_file_system.h - files served from memory, with injected failures.
//
// Installed in place of the operating system's file system, it serves the
// files a test or fuzzer puts in it, fails the Nth open or read on demand,
// and counts what the library asked for. Header-only so that it links only
// into programs built with the library's internals.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/file_system.h"

namespace qorvel::testing {

class memory_file_system {
public:
    memory_file_system() { install_file_system(&table); }
    ~memory_file_system() {
        install_file_system(nullptr);
        state() = {};
    }
    memory_file_system(const memory_file_system&) = delete;
    memory_file_system& operator=(const memory_file_system&) = delete;

    void add(const std::string& name, std::vector<unsigned char> content) {
        state().files[name] = std::move(content);
        state().identities[name] = ++state().last_identity;
        state().stamps[name] = ++state().last_stamp;
    }
    // The same file written again: its identity kept, its modification time moved.
    void rewrite(const std::string& name, std::vector<unsigned char> content) {
        state().files.at(name) = std::move(content);
        state().stamps[name] = ++state().last_stamp;
    }
    std::vector<unsigned char>& file(const std::string& name) { return state().files.at(name); }

    // 1-based: the Nth open (or positioned read) from now fails; 0: none.
    void fail_open(int nth) { state().fail_open_at = state().opens + nth; }
    void fail_read(int nth) { state().fail_read_at = state().reads + nth; }
    void fail_log() { state().log_fails = true; }
    // The Nth positioned read from now delivers what it asked for, and its
    // file is cut to `size` bytes while it copies, as by a writer: what it
    // delivers from the cut to the end of the cut's 4 KiB page is zeros, as
    // the operating system leaves them; the rest is the file as it was.
    void cut_during_read(int nth, std::size_t size) {
        state().cut_read_at = state().reads + nth;
        state().cut_size = size;
    }

    int opens() const { return state().opens; }
    // Questions for a file's size.
    int size_queries() const { return state().size_queries; }
    int reads() const { return state().reads; }
    int open_handles() const { return state().open_handles; }
    std::size_t bytes_read() const { return state().bytes_read; }
    // The most bytes one positioned read asked for.
    std::size_t largest_read() const { return state().largest_read; }
    const std::string& log() const { return state().log; }
    bool log_written() const { return state().log_written; }

private:
    struct memory_state {
        std::map<std::string, std::vector<unsigned char>> files;
        std::map<file_handle, std::string> handles;
        std::map<std::string, std::uint64_t> identities;
        std::map<file_handle, std::uint64_t> handle_identities;  // the file's identity when it was opened
        std::uint64_t last_identity = 0;
        std::map<std::string, std::uint64_t> stamps;  // modification times
        std::uint64_t last_stamp = 0;
        file_handle next_handle = 100;
        int opens = 0, reads = 0, open_handles = 0, size_queries = 0;
        int fail_open_at = 0, fail_read_at = 0, cut_read_at = 0;
        std::size_t cut_size = 0;
        bool log_fails = false, log_written = false;
        std::size_t bytes_read = 0, largest_read = 0;
        std::string log;
    };
    static memory_state& state() {
        static memory_state s;
        return s;
    }
    static constexpr file_handle log_handle = 1;

    static status open_for_reading(const char* path, file_handle* handle) noexcept {
        memory_state& s = state();
        if (++s.opens == s.fail_open_at) return status::open_failed;
        if (s.files.find(path) == s.files.end()) return status::open_not_found;
        *handle = s.next_handle++;
        s.handles[*handle] = path;
        s.handle_identities[*handle] = s.identities[path];
        ++s.open_handles;
        return status::ok;
    }
    static status read_at(file_handle handle, std::uint64_t offset, void* destination, std::size_t size,
                          std::size_t* got) noexcept {
        memory_state& s = state();
        *got = 0;
        s.largest_read = std::max(s.largest_read, size);
        if (++s.reads == s.fail_read_at) return status::read_failed;
        std::vector<unsigned char>& content = s.files.at(s.handles.at(handle));
        if (offset < content.size()) {
            const std::size_t n = std::min<std::uint64_t>(size, content.size() - offset);
            std::memcpy(destination, content.data() + offset, n);
            *got = n;
            s.bytes_read += n;
        }
        if (s.reads == s.cut_read_at && s.cut_size < content.size()) {
            const std::uint64_t page_end = (s.cut_size / 4096 + 1) * 4096;
            for (std::uint64_t at = std::max<std::uint64_t>(offset, s.cut_size);
                 at < std::min<std::uint64_t>(page_end, offset + *got); ++at)
                static_cast<unsigned char*>(destination)[at - offset] = 0;
            content.resize(s.cut_size);
        }
        return status::ok;
    }
    static void close(file_handle handle) noexcept {
        memory_state& s = state();
        if (handle == log_handle) return;
        s.handles.erase(handle);
        --s.open_handles;
    }
    static bool create_for_writing(const char*, file_handle* handle) noexcept {
        memory_state& s = state();
        if (s.log_fails) return false;
        s.log.clear();
        s.log_written = true;
        *handle = log_handle;
        return true;
    }
    static bool write_all(file_handle, const void* bytes, std::size_t size) noexcept {
        state().log.append(static_cast<const char*>(bytes), size);
        return true;
    }

    static status size_of(file_handle handle, std::uint64_t* size) noexcept {
        memory_state& s = state();
        ++s.size_queries;
        *size = s.files.at(s.handles.at(handle)).size();
        return status::ok;
    }

    // A file put in by add() is a new file: replacing a name changes its identity.
    static status identity_of(file_handle handle, file_identity* identity) noexcept {
        memory_state& s = state();
        identity->volume = 1;
        identity->file = s.handle_identities.at(handle);
        return status::ok;
    }
    static status modified_of(file_handle handle, std::uint64_t* stamp) noexcept {
        memory_state& s = state();
        *stamp = s.stamps.at(s.handles.at(handle));
        return status::ok;
    }
    static constexpr file_system table = {open_for_reading, read_at,          close,   create_for_writing,
                                          write_all,        open_for_reading, size_of, identity_of,
                                          modified_of,      nullptr,          nullptr};
};

}  // namespace qorvel::testing
