// live_writer.cpp - the writer process of the live-file tests and the rule
// for the values a reader may see.
#include "live_writer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace qorvel::testing::live {

namespace {

using clock_type = std::chrono::steady_clock;

#ifdef _WIN32
class writer_file {
public:
    writer_file(const char* path, bool full_sharing, bool truncate) {
        // With full sharing other handles may read, write and delete (rename over) the file while
        // it is open; otherwise other openers may only read.
        const DWORD share = full_sharing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
        // A truncating open uses CREATE_ALWAYS, which empties or creates the file; otherwise
        // OPEN_ALWAYS keeps its bytes and creates it only if absent. A failed open leaves
        // INVALID_HANDLE_VALUE, which ok() checks before every operation.
        handle_ = ::CreateFileA(path, GENERIC_WRITE, share, nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~writer_file() {
        if (ok()) ::CloseHandle(handle_);
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    // The offset is split into the low and high 32 bits of OVERLAPPED: offset 0x100000010 gives
    // Offset 0x10 and OffsetHigh 1. The write counts as done only when every byte went out.
    bool write_at(std::uint64_t offset, const bytes& content) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        return ok() && ::WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &n, &at) &&
               n == content.size();
    }
    // Moving the pointer to `size` and setting the end there shrinks the file or extends it.
    bool cut_to(std::uint64_t size) {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        return ok() && ::SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_);
    }

private:
    HANDLE handle_;
};
// Windows refuses to rename over a file while any handle is open on it,
// even one that grants FILE_SHARE_DELETE as the libraries' do; a writer
// there retries until the reader's call (and its handle) is over.
long long replacement_retries = 0;
// Error code of the most recent refused rename, printed in the writer's tally.
DWORD last_refusal = 0;
bool replace_file(const char* from, const char* to) {
    // Up to 200 attempts 5 ms apart, roughly one second of waiting, before the replacement counts
    // as failed.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
        last_refusal = ::GetLastError();
        ++replacement_retries;
        ::Sleep(5);
    }
    return false;
}
#else
class writer_file {
public:
    // The sharing flag has no POSIX meaning and is ignored; O_CLOEXEC keeps the descriptor out of
    // any process started later.
    writer_file(const char* path, bool, bool truncate)
        : fd_(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644)) {}
    ~writer_file() {
        if (ok()) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // pwrite writes at the offset without moving the file position; a short write counts as a
    // failure.
    bool write_at(std::uint64_t offset, const bytes& content) {
        return ok() && ::pwrite(fd_, content.data(), content.size(), static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(content.size());
    }
    // ftruncate both shrinks the file and zero-extends it.
    bool cut_to(std::uint64_t size) { return ok() && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

private:
    int fd_;
};
long long replacement_retries = 0;
unsigned long last_refusal = 0;
// On POSIX, rename replaces the target even while a reader holds it open, so there is no retry
// loop and the retry counters stay zero.
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
#endif

// Labels NODE1 to NODEn for the classic ZZL.
std::vector<std::string> labels(std::int32_t nodes) {
    std::vector<std::string> out;
    for (std::int32_t j = 1; j <= nodes; ++j) out.push_back("NODE" + std::to_string(j));
    return out;
}

std::vector<std::string> variable_names() {
    std::vector<std::string> out;
    for (std::int32_t v = 1; v <= variables; ++v) out.push_back("VARIABLE" + std::to_string(v));
    return out;
}

// The header as it sits at the start of the header file (the combined
// file: header words and variable names, no steps).
bytes header_bytes(layout l, int round) {
    const run_header h = header_of(round);
    // The combined header is a combined file with no saved steps: the 76 header bytes and one
    // 32-byte name per variable.
    return l == layout::classic ? classic_zzl(h, labels(h.node_count)) : combined_file(h, variable_names(), 0);
}

// Steps first to first + count - 1, node by node within a step and variable innermost, each value
// tagged with its position: steps(4, 4, 3) gives 4 × 3 × 6 = 72 floats, 288 bytes.
bytes steps(std::int32_t first, std::int32_t count, std::int32_t nodes) {
    bytes block;
    for (std::int32_t t = first; t < first + count; ++t)
        for (std::int32_t j = 1; j <= nodes; ++j)
            for (std::int32_t v = 1; v <= variables; ++v) put_real32(block, block.size(), tagged_value(t, j, v));
    return block;
}

bytes results_start(layout l, int round) {
    // A classic ZZN holds steps only, so nothing precedes step 0; a combined file starts with its
    // header.
    return l == layout::classic ? bytes() : header_bytes(l, round);
}

// For example "live.zzn.new", the file renamed over the results each round.
std::string new_name(layout l) { return std::string(results_file(l)) + ".new"; }

}  // namespace

const char* header_file(layout l) { return l == layout::classic ? "live.zzl" : "live.run"; }
const char* results_file(layout l) { return l == layout::classic ? "live.zzn" : "live.run"; }
const char* layout_name(layout l) { return l == layout::classic ? "classic" : "combined"; }

// Round 0 serves for every round, because the combined header's size depends only on the fixed
// variable count: 76 + 6 × 32 = 268 bytes, and 0 for classic.
std::uint64_t results_origin(layout l) { return results_start(l, 0).size(); }

run_header header_of(int round) {
    run_header h;
    // Even rounds have 3 nodes and last step 101, odd rounds 5 nodes and 102; every other field
    // keeps the run_header defaults.
    h.node_count = node_counts[round % 2];
    h.variable_count = variables;
    h.label_length = 12;
    h.last_step = 101 + round % 2;
    return h;
}

void write_first_files(layout l) {
    // In the combined layout the header is the start of the results file, so only classic writes a
    // separate header file.
    if (l == layout::classic) write_file(header_file(l), header_bytes(l, 0));
    bytes results = results_start(l, 0);
    const bytes first = steps(0, most_steps, node_counts[0]);
    results.insert(results.end(), first.begin(), first.end());
    write_file(results_file(l), results);
}

int run_writer(layout l, bool full_sharing, double seconds) {
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    const std::uint64_t origin = results_origin(l);
    long long rounds = 0;
    // Failures by operation: header rewrite, append, cut, new file, replace.
    long long failed[5] = {};
    for (int round = 0; clock_type::now() < end; ++round, ++rounds) {
        const std::int32_t nodes = node_counts[round % 2];
        // Bytes per saved step: 3 nodes give 3 × 6 × 4 = 72, 5 nodes give 120.
        const std::uint64_t block = static_cast<std::uint64_t>(nodes) * variables * 4;
        {
            // Rewritten in place without truncation; for the combined layout this is the front of
            // live.run, and its size never changes between rounds.
            writer_file header(header_file(l), full_sharing, false);
            failed[0] += !header.write_at(0, header_bytes(l, round));
        }
        {  // steps appended a few at a time, as a simulation saves them, then
           // cut inside a page
            writer_file results(results_file(l), full_sharing, false);
            bool ok = true;
            // Four steps per write at t = 0, 4, …, 20, which makes 24 steps; the loop stops at the
            // first failed write.
            for (std::int32_t t = 0; t < most_steps && ok; t += 4)
                ok = results.write_at(origin + block * static_cast<std::uint64_t>(t), steps(t, 4, nodes));
            failed[1] += !ok;
            // Cut to round % 24 whole steps: round 5 (5 nodes, combined) leaves 268 + 5 × 120 =
            // 868 bytes, and round 0 leaves no steps.
            failed[2] += !results.cut_to(origin + block * static_cast<std::uint64_t>(round % most_steps));
        }
        {
            // Header plus 12 steps go to a fresh file, which is closed when the block ends, before
            // it is renamed over the results.
            writer_file fresh(new_name(l).c_str(), full_sharing, true);
            bytes content = results_start(l, round);
            const bytes first = steps(0, most_steps / 2, nodes);
            content.insert(content.end(), first.begin(), first.end());
            failed[3] += !fresh.write_at(0, content);
        }
        failed[4] += !replace_file(new_name(l).c_str(), results_file(l));
    }
    std::printf("%s writer (%s sharing): %lld rounds; failed: %lld header rewrites, %lld appends, %lld cuts, "
                "%lld new files, %lld replacements (%lld retried, last refusal %lu)\n",
                layout_name(l), full_sharing ? "full" : "read-only", rounds, failed[0], failed[1], failed[2],
                failed[3], failed[4], replacement_retries, static_cast<unsigned long>(last_refusal));
    std::fflush(stdout);
    // Exit code 1 when any operation failed at least once.
    for (long long f : failed)
        if (f != 0) return 1;
    return 0;
}

int writer_main(int argc, char** argv) {
    // Exactly four arguments after the program name, the first "--writer"; any layout word other
    // than "combined" means classic and any mode other than "shared" means read-only sharing.
    if (argc != 5 || std::strcmp(argv[1], "--writer") != 0) return -1;
    const layout l = std::strcmp(argv[2], "combined") == 0 ? layout::combined : layout::classic;
    // atof gives 0 for a non-number, and the writer then runs no rounds and exits 0.
    return run_writer(l, std::strcmp(argv[3], "shared") == 0, std::atof(argv[4]));
}

#ifdef _WIN32
writer_process::writer_process(layout l, bool full_sharing, double seconds) {
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = "\"";
    command += self;
    command += "\" --writer ";
    command += layout_name(l);
    command += full_sharing ? " shared " : " read-only ";
    command += std::to_string(seconds);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // The command line is passed as a writable buffer, with the executable's path quoted as its
    // first word.
    if (::CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
        thread_ = reinterpret_cast<std::intptr_t>(info.hThread);
    }
}

// Waits so the writer never outlives the object; after an explicit wait this returns at once.
writer_process::~writer_process() { wait(); }

int writer_process::wait() {
    if (process_ == -1) return 1;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    ::WaitForSingleObject(process, INFINITE);
    // Stays 1 if the exit code cannot be read.
    DWORD code = 1;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    ::CloseHandle(reinterpret_cast<HANDLE>(thread_));
    // Marked finished so a second wait, or the destructor, returns 1 without touching the closed
    // handles.
    process_ = -1;
    return static_cast<int>(code);
}
#else
writer_process::writer_process(layout l, bool full_sharing, double seconds) {
    char self[] = "/proc/self/exe";
    std::string flag = "--writer", name = layout_name(l), mode = full_sharing ? "shared" : "read-only",
                time = std::to_string(seconds);
    // posix_spawn takes non-const strings, so the arguments live in std::string buffers whose
    // data() is writable.
    char* argv[] = {self, flag.data(), name.data(), mode.data(), time.data(), nullptr};
    pid_t pid = -1;
    // process_ keeps the pid only on a successful spawn; otherwise wait() returns 1.
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0) process_ = pid;
}

writer_process::~writer_process() { wait(); }

int writer_process::wait() {
    if (process_ == -1) return 1;
    int code = 0;
    const bool waited = ::waitpid(static_cast<pid_t>(process_), &code, 0) == process_;
    process_ = -1;
    // 1 when waitpid fails or the writer did not exit normally, such as when it was killed by a
    // signal.
    return waited && WIFEXITED(code) ? WEXITSTATUS(code) : 1;
}
#endif

namespace {

// The value of results word w when the writer wrote steps of `nodes` nodes.
float value_of_word(std::uint64_t w, std::int32_t nodes) {
    const std::uint64_t per_step = static_cast<std::uint64_t>(nodes) * variables;
    // The inverse of steps(): with 5 nodes a step has 30 words, so word 37 is t = 1, j = 7 / 6 + 1
    // = 2, v = 37 % 6 + 1 = 2, giving tagged_value(1, 2, 2) = 1022.
    const auto t = static_cast<std::int32_t>(w / per_step);
    const auto j = static_cast<std::int32_t>(w % per_step / variables) + 1;
    const auto v = static_cast<std::int32_t>(w % variables) + 1;
    return tagged_value(t, j, v);
}

bool written_at(float x, std::uint64_t w) {
    // A word counts as written if it lies inside the 24 steps of either node count (432 words for
    // 3 nodes, 720 for 5) and matches the value for that count.
    for (std::int32_t nodes : node_counts)
        if (w < static_cast<std::uint64_t>(most_steps) * nodes * variables && x == value_of_word(w, nodes))
            return true;
    return false;
}

}  // namespace

std::size_t first_wrong_value(const float* values, std::size_t count, std::uint64_t first_word,
                              float unread) {
    // Values equal to `unread` are passed over rather than checked.
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] != unread && !written_at(values[i], first_word + i)) return i;
    return count;
}

}  // namespace qorvel::testing::live
