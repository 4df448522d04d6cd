// run_open.cpp - opening a run: which layout, which files, then the header.
//
// A path ending in .zzl or .zzn (any letter case) whose partner exists opens
// as a classic pair; anything else is taken for a combined file. The
// partner's extension is tried in every letter case, the given path's own
// pattern first (RUN.ZZL looks for RUN.ZZN before RUN.zzn).
#include <cctype>
#include <cstring>
#include <new>

#include "run/file_kind.h"
#include "run/run_handle.h"

namespace qorvel::run {

namespace {

constexpr std::size_t extension_length = 3;

// 1 for .zzl, 2 for .zzn, 0 otherwise; `stem` receives the length of the
// path before the extension's three letters.
int classic_extension(const char* path, std::size_t length, std::size_t* stem) noexcept {
    if (length < 4 || path[length - 4] != '.') return 0;
    const char* e = path + length - extension_length;
    if (std::tolower(static_cast<unsigned char>(e[0])) != 'z' || std::tolower(static_cast<unsigned char>(e[1])) != 'z')
        return 0;
    const int last = std::tolower(static_cast<unsigned char>(e[2]));
    *stem = length - extension_length;
    return last == 'l' ? 1 : last == 'n' ? 2 : 0;
}

char* copy_of(const char* text, std::size_t length) noexcept {
    auto* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

const char* open_failure_text(run_status s) noexcept {
    switch (s) {
        case run_status::not_found: return "no such file";
        case run_status::access_denied: return "access denied";
        case run_status::not_a_file: return "not a regular file";
        case run_status::out_of_memory: return "out of memory";
        default: return "the operating system refused to open it";
    }
}

run_status open_file(const file_system& files, const char* path, file_handle* handle, std::int32_t which,
                     qorvel_run_error* error) noexcept {
    const run_status s = open_status_of(files.open_path_for_reading(path, handle));
    if (s == run_status::ok) return s;
    return fail(error, s, {which, -1, -1}, "%s: %s", path, open_failure_text(s));
}

// Looks for the partner of a classic path: `partner` holds the path with
// the other extension in the given path's letter case, and is left holding
// the partner that opened. not_found when no variant exists.
run_status open_partner(const file_system& files, const char* given, char* partner, std::size_t stem, char last,
                        file_handle* handle) noexcept {
    const char* g = given + stem;
    char* e = partner + stem;
    const bool upper[3] = {std::isupper(static_cast<unsigned char>(g[0])) != 0,
                           std::isupper(static_cast<unsigned char>(g[1])) != 0,
                           std::isupper(static_cast<unsigned char>(g[2])) != 0};
    const char letters[3] = {'z', 'z', last};
    for (unsigned flip = 0; flip < 8; ++flip) {
        for (int i = 0; i < 3; ++i) {
            const bool up = upper[i] != (((flip >> i) & 1u) != 0);
            e[i] = up ? static_cast<char>(std::toupper(letters[i])) : letters[i];
        }
        const run_status s = open_status_of(files.open_path_for_reading(partner, handle));
        if (s != run_status::not_found) return s;
    }
    return run_status::not_found;
}

// What the given file is when it is no run at all (text, an image, ...),
// or null when it may be a damaged run.
const char* kind_of_given(const qorvel_run& run) noexcept {
    std::uint64_t bytes = 0;
    if (run.files->size_of(run.header_file, &bytes) != status::ok) return nullptr;
    unsigned char head[kind_probe_bytes];
    std::size_t got = 0;
    const std::size_t want = bytes < sizeof head ? static_cast<std::size_t>(bytes) : sizeof head;
    if (want > 0 && read_within_file(*run.files, run.header_file, 0, head, want, &got) != status::ok) return nullptr;
    return foreign_kind(head, got, bytes);
}

// A file that failed the combined checks: when it is no run at all, says
// so instead of the checks' arithmetic. An empty file stays truncated (a
// simulation may have just created it), in those words.
run_status say_what_it_is(const qorvel_run& run, const char* path, run_status s, qorvel_run_error* error) noexcept {
    if (s != run_status::bad_header && s != run_status::truncated) return s;
    const char* kind = kind_of_given(run);
    if (kind == nullptr) return s;
    std::uint64_t bytes = 0;
    if (run.files->size_of(run.header_file, &bytes) == status::ok && bytes == 0)
        return fail(error, run_status::truncated, {QORVEL_RUN_HEADER_FILE, -1, 1}, "%s: not a results file (%s)", path, kind);
    return fail(error, run_status::bad_header, {QORVEL_RUN_HEADER_FILE, -1, -1}, "%s: not a results file (%s)", path, kind);
}

// The name of a path without its folders.
const char* name_of(const char* path) noexcept {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Notes which files the handle has open, so refresh can tell when their
// names come to hold other files.
void take_identities(qorvel_run& run) noexcept {
    const file_system& files = *run.files;
    run.identities_known = files.identity_of != nullptr &&
                           files.identity_of(run.header_file, &run.header_identity) == status::ok &&
                           files.identity_of(run.results_file, &run.results_identity) == status::ok;
}

qorvel_run* new_handle() noexcept { return new (std::nothrow) qorvel_run; }

void free_handle(qorvel_run* run) noexcept {
    if (run == nullptr) return;
    if (run->results_open) run->files->close(run->results_file);
    if (run->header_open) run->files->close(run->header_file);
    release(run->run);
    delete[] run->header_path;
    if (run->results_path != run->header_path) delete[] run->results_path;
    delete[] run->spare_scratch;
    delete run;
}

run_status open_classic(qorvel_run& run, qorvel_run_error* error) noexcept {
    const file_system& files = *run.files;
    std::uint64_t zzl_bytes = 0, zzn_bytes = 0;
    if (run_status s = size_now(files, run.header_file, run.header_path, &zzl_bytes, QORVEL_RUN_HEADER_FILE, error);
        s != run_status::ok)
        return s;
    if (run_status s = size_now(files, run.results_file, run.results_path, &zzn_bytes, QORVEL_RUN_RESULTS_FILE, error);
        s != run_status::ok)
        return s;
    // Before the labels are read: a write while they are read then moves it.
    if (!modified_now(files, run.header_file, &run.labels_stamp)) run.labels_stamp = 0;
    if (run_status s = read_classic_header(files, run.header_file, zzl_bytes, run.header_path, run.run, error);
        s != run_status::ok)
        return s;
    take_sizes(run, zzl_bytes, zzn_bytes);
    return run_status::ok;
}

run_status open_combined(qorvel_run& run, qorvel_run_error* error) noexcept {
    const file_system& files = *run.files;
    std::uint64_t bytes = 0;
    if (run_status s = size_now(files, run.header_file, run.header_path, &bytes, QORVEL_RUN_HEADER_FILE, error);
        s != run_status::ok)
        return s;
    if (run_status s = read_combined_header(files, run.header_file, bytes, run.header_path, run.run, error);
        s != run_status::ok)
        return s;
    take_sizes(run, bytes, bytes);
    return run_status::ok;
}

run_status open_into(qorvel_run& run, const char* path, qorvel_run_error* error) noexcept {
    const std::size_t length = std::strlen(path);
    if (length == 0) return fail(error, run_status::not_found, {QORVEL_RUN_HEADER_FILE, -1, -1}, "the path is empty");

    char* given = copy_of(path, length);
    if (given == nullptr) return fail(error, run_status::out_of_memory, {}, "%s: no memory for the path", path);
    file_handle given_file = 0;
    if (run_status s = open_file(*run.files, given, &given_file, QORVEL_RUN_HEADER_FILE, error); s != run_status::ok) {
        delete[] given;
        return s;
    }

    std::size_t stem = 0;
    const int extension = classic_extension(given, length, &stem);
    char* partner = extension != 0 ? copy_of(given, length) : nullptr;
    file_handle partner_file = 0;
    run_status partner_status = run_status::not_found;
    if (extension != 0) {
        if (partner == nullptr) {
            run.header_file = given_file;
            run.header_open = true;
            run.header_path = given;
            return fail(error, run_status::out_of_memory, {}, "%s: no memory for the path", path);
        }
        partner_status = open_partner(*run.files, given, partner, stem, extension == 1 ? 'n' : 'l', &partner_file);
    }

    if (partner_status == run_status::ok) {
        const bool given_is_header = extension == 1;
        run.header_file = given_is_header ? given_file : partner_file;
        run.results_file = given_is_header ? partner_file : given_file;
        run.header_path = given_is_header ? given : partner;
        run.results_path = given_is_header ? partner : given;
        run.header_open = run.results_open = true;
        return open_classic(run, error);
    }
    run.header_file = run.results_file = given_file;
    run.header_open = true;
    run.header_path = run.results_path = given;
    if (extension == 0) return say_what_it_is(run, path, open_combined(run, error), error);

    // A classic name without its partner: a combined file by that name is
    // fine, a file that is no run at all is told as such, and otherwise the
    // missing partner is the story (a ZZN file holds nothing to check).
    const run_status combined = open_combined(run, error);
    if (combined == run_status::ok) {
        delete[] partner;
        return combined;
    }
    if (const char* kind = kind_of_given(run);
        kind != nullptr && (combined == run_status::bad_header || combined == run_status::truncated) &&
        std::strcmp(kind, "it is empty") != 0) {
        delete[] partner;
        return fail(error, run_status::bad_header, {QORVEL_RUN_HEADER_FILE, -1, -1}, "%s: not a results file (%s)", path,
                    kind);
    }
    std::memcpy(partner + stem, given + stem, extension_length);
    partner[stem + 2] = std::isupper(static_cast<unsigned char>(given[stem + 2])) ? (extension == 1 ? 'N' : 'L')
                                                                                : (extension == 1 ? 'n' : 'l');
    run_status s = partner_status == run_status::not_found ? run_status::not_found : partner_status;
    const std::int32_t missing = extension == 1 ? QORVEL_RUN_RESULTS_FILE : QORVEL_RUN_HEADER_FILE;
    if (partner_status == run_status::not_found)
        (void)fail(error, s, {missing, -1, -1}, "%s: missing partner %s (looked for with its extension in any letter case)",
                   path, name_of(partner));
    else
        (void)fail(error, s, {missing, -1, -1}, "%s: its partner %s: %s", path, name_of(partner),
                   open_failure_text(partner_status));
    delete[] partner;
    return s;
}

}  // namespace

run_status open_run(const char* path, qorvel_run** out, qorvel_run_error* error) noexcept {
    if (out == nullptr) return fail(error, run_status::bad_argument, {}, "no place for the handle (run is NULL)");
    *out = nullptr;
    if (path == nullptr) return fail(error, run_status::bad_argument, {}, "the path is NULL");
    qorvel_run* run = new_handle();
    if (run == nullptr) return fail(error, run_status::out_of_memory, {}, "%s: no memory for a handle", path);
    run->files = &current_file_system();
    const run_status s = open_into(*run, path, error);
    if (s != run_status::ok) {
        free_handle(run);
        return s;
    }
    take_identities(*run);
    take_prints(*run);
    clear(error);
    *out = run;
    return run_status::ok;
}

void close_run(qorvel_run* run) noexcept { free_handle(run); }

bool modified_now(const file_system& files, file_handle handle, std::uint64_t* stamp) noexcept {
    *stamp = 0;
    return files.modified_of == nullptr || files.modified_of(handle, stamp) == status::ok;
}

run_status size_now(const file_system& files, file_handle handle, const char* path, std::uint64_t* bytes,
                    std::int32_t which, qorvel_run_error* error) noexcept {
    if (files.size_of(handle, bytes) == status::ok) return run_status::ok;
    return fail(error, run_status::read_failed, {which, -1, -1}, "%s: the file's size could not be had", path);
}

std::int64_t take_sizes(qorvel_run& run, std::uint64_t header_bytes, std::uint64_t results_bytes) noexcept {
    const std::int64_t steps = whole_steps(run.run, results_bytes);
    run.header_bytes.store(header_bytes);
    run.results_bytes.store(results_bytes);
    run.step_count.store(steps);
    return steps;
}

void describe_run(const qorvel_run& run, qorvel_run_info& info) noexcept {
    const run_description& d = run.run;
    info = {};
    info.layout = d.layout;
    info.node_count = d.node_count;
    info.variable_count = d.variable_count;
    info.label_length = d.label_length;
    info.time_step = d.time_step;
    info.save_interval = d.save_interval;
    info.steps_per_save = d.steps_per_save;
    info.first_step = d.first_step;
    info.last_step = d.last_step;
    info.generation = run.generation.load();
    info.announced_step_count = d.announced_step_count;
    info.step_count = run.step_count.load();
    info.header_file_bytes = run.header_bytes.load();
    info.results_file_bytes = run.results_bytes.load();
}

run_status remember(const qorvel_run& run, const qorvel_run_error& failure, qorvel_run_error* error) noexcept {
    {
        std::lock_guard<std::mutex> lock(run.error_lock);
        run.last_error = failure;
    }
    if (error != nullptr && error != &failure) *error = failure;
    return static_cast<run_status>(failure.status);
}

}  // namespace qorvel::run
