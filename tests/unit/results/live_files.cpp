// live_files.cpp - reading files that a running simulation keeps changing.
//
//   live_files [SECONDS]            reader: starts the writers, then loops
//                                   over PROCESS_ZZL and PROCESS_ZZN
//   live_files --writer MODE SECONDS  one writer (MODE: shared or read-only,
//                                   the sharing it grants on Windows)
//
// The writer appends steps, rewrites the header in place, truncates the
// results and replaces them by renaming a new file over them. Every value it
// ever writes names its position (step, node, variable), so the reader can
// tell a value that was in the file from one that never was. Checked: no
// crash, no hang (every call returns; the loop is bounded), only documented
// statuses, header values that the writer wrote, results values that the
// writer wrote or the caller's canary, and a writer that never fails
// because a reader has the file open (on Windows a rename over an open file
// is refused whatever its sharing, so the writer retries that until the
// reader's call is over). Two writers run one after another: on Windows one
// grants full sharing, the other FILE_SHARE_READ only.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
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

#include "qorvel_results.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
using clock_type = std::chrono::steady_clock;

constexpr std::int32_t variables = 2;
constexpr std::int32_t node_counts[2] = {3, 5};
constexpr std::int32_t most_steps = 40;
constexpr float canary = -999.5f;

// --- the writer ----------------------------------------------------------

#ifdef _WIN32
class writer_file {
public:
    writer_file(const char* path, bool full_sharing, bool truncate) {
        const DWORD share = full_sharing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
        handle_ = ::CreateFileA(path, GENERIC_WRITE, share, nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~writer_file() {
        if (ok()) ::CloseHandle(handle_);
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool write_at(std::uint64_t offset, const bytes& content) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        return ok() && ::WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &n, &at) &&
               n == content.size();
    }
    bool cut_to(std::uint64_t size) {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        return ok() && ::SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_);
    }

private:
    HANDLE handle_;
};
// Windows refuses to rename over a file while any handle is open on it,
// even one that grants FILE_SHARE_DELETE as the library's does; a writer
// there retries until the reader's call (and its handle) is over.
long long replacement_retries = 0;
DWORD last_refusal = 0;
bool replace_file(const char* from, const char* to) {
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
    writer_file(const char* path, bool, bool truncate)
        : fd_(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644)) {}
    ~writer_file() {
        if (ok()) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool write_at(std::uint64_t offset, const bytes& content) {
        return ok() && ::pwrite(fd_, content.data(), content.size(), static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(content.size());
    }
    bool cut_to(std::uint64_t size) { return ok() && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

private:
    int fd_;
};
long long replacement_retries = 0;
unsigned long last_refusal = 0;
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
#endif

run_header header_of(int version) {
    run_header h;
    h.node_count = node_counts[version % 2];
    h.label_length = 12;
    h.last_step = 101 + version % 2;
    return h;
}

bytes steps(std::int32_t first, std::int32_t count, std::int32_t nodes) {
    bytes block;
    for (std::int32_t t = first; t < first + count; ++t)
        for (std::int32_t j = 1; j <= nodes; ++j)
            for (std::int32_t v = 1; v <= variables; ++v) put_real32(block, block.size(), tagged_value(t, j, v));
    return block;
}

int run_writer(bool full_sharing, double seconds) {
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    long long rounds = 0;
    // Failures by operation: header rewrite, append, cut, new file, replace.
    long long failed[5] = {};
    for (int round = 0; clock_type::now() < end; ++round, ++rounds) {
        const std::int32_t nodes = node_counts[round % 2];
        const std::uint64_t block = static_cast<std::uint64_t>(nodes) * variables * 4;
        {
            writer_file zzl("live.zzl", full_sharing, false);
            failed[0] += !zzl.write_at(0, classic_zzl(header_of(round)));
        }
        {  // steps appended a few at a time, as a simulation saves them, then cut
            writer_file zzn("live.zzn", full_sharing, false);
            bool ok = true;
            for (std::int32_t t = 0; t < most_steps && ok; t += 4) ok = zzn.write_at(block * t, steps(t, 4, nodes));
            failed[1] += !ok;
            // Cut to nothing: a cut inside a page makes Linux zero the page's
            // tail under a read that began before the cut, so such a reader
            // may see zeros that no writer wrote, whoever reads.
            failed[2] += !zzn.cut_to(0);
        }
        {
            writer_file fresh("live.zzn.new", full_sharing, true);
            failed[3] += !fresh.write_at(0, steps(0, most_steps / 2, nodes));
        }
        failed[4] += !replace_file("live.zzn.new", "live.zzn");
    }
    std::printf("writer (%s sharing): %lld rounds; failed: %lld header rewrites, %lld appends, %lld cuts, "
                "%lld new files, %lld replacements (%lld retried, last refusal %lu)\n",
                full_sharing ? "full" : "read-only", rounds, failed[0], failed[1], failed[2], failed[3], failed[4],
                replacement_retries, static_cast<unsigned long>(last_refusal));
    for (long long f : failed)
        if (f != 0) return 1;
    return 0;
}

// --- the reader ------------------------------------------------------------

bool documented(std::int32_t status) {
    return status == 0 || (status >= 101 && status <= 108) || (status >= 201 && status <= 206);
}

// A value the writer wrote: t x 1000 + j x 10 + v with t < most_steps,
// j <= 5, v <= 2.
bool written_by_writer(float x) {
    if (!(x >= 0.0f) || x != std::floor(x)) return false;
    const long n = static_cast<long>(x);
    const long t = n / 1000, j = (n % 1000) / 10, v = n % 10;
    return t < most_steps && j >= 1 && j <= 5 && v >= 1 && v <= variables;
}

struct reader_tally {
    long long calls = 0, successes = 0, wrong = 0;
};

void read_once(reader_tally& tally) {
    std::int32_t status = -7, node_count = -7, label_length, first_step = -7, last_step = -7, variable_count = -7,
                 extra[5];
    float time_step = canary, save_interval = canary;
    char title[128];
    const qorvel_flag32 classic = 0;
    const std::string zzl = name_argument("live.zzl"), zzn = name_argument("live.zzn");
    PROCESS_ZZL(zzl.data(), title, &node_count, &label_length, &time_step, &first_step, &last_step,
                &save_interval, &classic, &variable_count, extra, &status);
    ++tally.calls;
    if (!documented(status)) ++tally.wrong;
    if (status != 0) return;
    ++tally.successes;
    const bool header_right = (node_count == 3 || node_count == 5) && time_step == 60.0f && first_step == 1 &&
                              (last_step == 101 || last_step == 102) && variable_count == 6;
    if (!header_right) {
        ++tally.wrong;
        std::fprintf(stderr, "header never written: %d nodes, last step %d\n", node_count, last_step);
        return;
    }

    const std::int32_t selected = 0, span = most_steps - 1, stride = 1, window[2] = {0, most_steps - 1};
    const std::size_t series = static_cast<std::size_t>(node_count) * variables;
    std::vector<float> values(series * most_steps, canary), maxima(series), minima(series);
    std::vector<std::int32_t> max_slot(series), min_slot(series);
    const std::int32_t v_count = variables;
    PROCESS_ZZN(zzn.data(), &selected, &node_count, &classic, &v_count, &span, &stride, values.data(),
                maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, window);
    ++tally.calls;
    if (!documented(status)) ++tally.wrong;
    if (status == 0) ++tally.successes;
    // Even a failing whole-step read leaves only bytes of the file or the
    // caller's canary.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] != canary && !written_by_writer(values[i])) {
            ++tally.wrong;
            std::fprintf(stderr, "value never written: %g at element %zu\n", static_cast<double>(values[i]), i);
            return;
        }
    }
}

#ifdef _WIN32
struct writer_process {
    PROCESS_INFORMATION info = {};
    bool started = false;
    explicit writer_process(const std::string& arguments) {
        char self[MAX_PATH];
        ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string command = "\"";
        command += self;
        command += "\" --writer ";
        command += arguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        started = ::CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &info) != 0;
    }
    int wait() {
        if (!started) return 1;
        ::WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(info.hProcess, &code);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(info.hThread);
        return static_cast<int>(code);
    }
};
#else
struct writer_process {
    pid_t pid = -1;
    explicit writer_process(const std::string& arguments) {
        const std::string mode = arguments.substr(0, arguments.find(' '));
        const std::string seconds = arguments.substr(arguments.find(' ') + 1);
        char self[] = "/proc/self/exe";
        std::string flag = "--writer";
        char* argv[] = {self, flag.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(seconds.c_str()),
                        nullptr};
        if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    int wait() {
        int code = 0;
        if (pid < 0 || ::waitpid(pid, &code, 0) != pid) return 1;
        return WIFEXITED(code) ? WEXITSTATUS(code) : 1;
    }
};
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return run_writer(std::strcmp(argv[2], "shared") == 0, std::atof(argv[3]));

    const double seconds = argc == 2 ? std::atof(argv[1]) : 2.0;
    if (argc > 2 || !(seconds > 0.0)) {
        std::fprintf(stderr, "usage: live_files [SECONDS] | live_files --writer shared|read-only SECONDS\n");
        return 2;
    }
    scratch_directory dir;
    write_file("live.zzl", classic_zzl(header_of(0)));
    write_file("live.zzn", steps(0, most_steps, node_counts[0]));

    int failures = 0;
    for (const char* mode : {"shared", "read-only"}) {
        writer_process writer(std::string(mode) + " " + std::to_string(seconds));
        reader_tally tally;
        const auto end = clock_type::now() + std::chrono::duration<double>(seconds + 0.5);
        while (clock_type::now() < end) read_once(tally);
        const int writer_code = writer.wait();
        std::printf("reader beside the %s writer: %lld calls, %lld succeeded, %lld wrong\n", mode, tally.calls,
                    tally.successes, tally.wrong);
        if (writer_code != 0 || tally.wrong != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
