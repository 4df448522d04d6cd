// run_refresh.cpp - looking at a run's files again.
//
// A running simulation appends steps: refresh counts them. A simulation
// started again writes a new file under the same name, or cuts the old one
// and writes it afresh: the handle's steps are then another run's, so
// refresh opens the name again and takes the new file when it describes
// the same nodes and variables, or refuses it and hands out no step until
// a later refresh finds a file it can take.
#include <algorithm>
#include <cstring>
#include <utility>

#include "names/node_labels.h"
#include "names/variable_names.h"
#include "run/run_handle.h"

namespace qorvel::run {

namespace {

// Whether a ZZL file now holds other node labels than were read at open,
// read 32 label records at a time.
bool labels_rewritten(const qorvel_run& run) noexcept {
    const run_description& d = run.run;
    const std::int64_t length = d.label_length;
    const std::int64_t per_record = label_record_bytes / length;
    unsigned char records[32 * label_record_bytes];
    for (std::int64_t first = 0; first < d.node_count; first += 32 * per_record) {
        const std::int64_t last = std::min<std::int64_t>(d.node_count, first + 32 * per_record) - 1;
        const std::int64_t start = label_offset(first, length);
        const auto size = static_cast<std::size_t>(label_offset(last, length) + length - start);
        std::size_t got = 0;
        if (read_within_file(*run.files, run.header_file, static_cast<std::uint64_t>(start), records, size, &got) !=
            status::ok)
            return false;
        if (got < size) return true;
        for (std::int64_t i = first; i <= last; ++i)
            if (std::memcmp(records + (label_offset(i, length) - start), d.labels + i * length,
                            static_cast<std::size_t>(length)) != 0)
                return true;
    }
    return false;
}

// Bytes of a file in one print: enough to show a run written afresh, few
// enough that a look costs one small read.
constexpr std::size_t print_bytes = 4096;

// `size` bytes (at most print_bytes) of a file from `offset`, hashed
// (64-bit FNV-1a); false when they cannot be read whole.
bool print_of(const qorvel_run& run, file_handle file, std::uint64_t offset, std::size_t size,
              std::uint64_t* print) noexcept {
    unsigned char bytes[print_bytes];
    std::size_t got = 0;
    if (size > print_bytes || read_within_file(*run.files, file, offset, bytes, size, &got) != status::ok || got < size)
        return false;
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    *print = hash;
    return true;
}

// The leading bytes of saved step `step`, hashed.
bool step_print(const qorvel_run& run, std::int64_t step, std::uint64_t* print) noexcept {
    const run_description& d = run.run;
    const std::size_t size = d.block_bytes < print_bytes ? static_cast<std::size_t>(d.block_bytes) : print_bytes;
    return print_of(run, run.results_file, d.results_origin + static_cast<std::uint64_t>(step) * d.block_bytes, size,
                    print);
}

// The first and the last bytes of a ZZL file's label area, hashed together.
bool labels_print(const qorvel_run& run, std::uint64_t* print) noexcept {
    const run_description& d = run.run;
    const std::int64_t length = d.label_length;
    const auto end = static_cast<std::uint64_t>(label_offset(d.node_count - 1, length) + length);
    const std::uint64_t area = end - label_area_offset;
    const std::size_t size = area < print_bytes ? static_cast<std::size_t>(area) : print_bytes;
    std::uint64_t first = 0, last = 0;
    if (!print_of(run, run.header_file, label_area_offset, size, &first) ||
        !print_of(run, run.header_file, end - size, size, &last))
        return false;
    *print = first * 31 + last;
    return true;
}

// What a look at the header file found.
enum class header_look { same, announced_moved, rewritten };

// Whether the header file now holds other header bytes (or, in the
// combined layout, other variable names) than were read at open: a run
// written afresh in the same file, as on Windows, where a file held open
// cannot be renamed over and a new one made under a removed name may
// still be the old file. The announced-last-step word alone may move: a
// simulator that updates it after every step is growing, not starting
// again. Labels are compared only when the header file's modification
// time, its size or the print of its label area's ends moved, since
// reading them all at every look is heavy on a network share. The time
// catches any write; size and ends catch most writes that a coarse clock
// gives the time of the look before.
header_look look_at_header(qorvel_run& run, std::uint64_t header_bytes, unsigned char* now) noexcept {
    const run_description& d = run.run;
    std::size_t got = 0;
    if (read_within_file(*run.files, run.header_file, 0, now, d.stored_header_bytes, &got) != status::ok)
        return header_look::same;
    if (got < d.stored_header_bytes) return header_look::rewritten;
    const std::size_t word = last_step_word_byte(d);
    const bool moved = std::memcmp(now + word, d.stored_header + word, 4) != 0;
    if (std::memcmp(now, d.stored_header, word) != 0 ||
        std::memcmp(now + word + 4, d.stored_header + word + 4, d.stored_header_bytes - word - 4) != 0)
        return header_look::rewritten;
    const header_look unchanged = moved ? header_look::announced_moved : header_look::same;
    if (d.layout != QORVEL_RUN_LAYOUT_COMBINED) {
        // The time first: a write while the labels are compared moves it,
        // and the next look compares again.
        std::uint64_t stamp = 0, print = 0;
        const bool stamped = modified_now(*run.files, run.header_file, &stamp);
        const bool printed = labels_print(run, &print);
        if (stamped && stamp == run.labels_stamp && header_bytes == run.labels_header_bytes && printed &&
            print == run.labels_print)
            return unchanged;
        if (labels_rewritten(run)) return header_look::rewritten;
        run.labels_header_bytes = printed ? header_bytes : 0;
        run.labels_print = print;
        run.labels_stamp = stamped ? stamp : 0;
        return unchanged;
    }
    // The names a few at a time, with no allocation.
    unsigned char names[16 * name_slot_width];
    const std::size_t all = static_cast<std::size_t>(d.variable_count) * name_slot_width;
    for (std::size_t at = 0; at < all; at += sizeof names) {
        const std::size_t size = all - at < sizeof names ? all - at : sizeof names;
        if (read_within_file(*run.files, run.header_file, d.stored_header_bytes + at, names, size, &got) != status::ok)
            return unchanged;
        if (got < size || std::memcmp(names, d.names + at, size) != 0) return header_look::rewritten;
    }
    return unchanged;
}

// Whether steps already handed out now hold other bytes: a run written
// afresh in the same file that grew past the old count between two looks.
bool steps_rewritten(const qorvel_run& run) noexcept {
    if (run.printed_step < 0) return false;
    std::uint64_t now = 0;
    if (step_print(run, 0, &now) && now != run.first_step_print) return true;
    return run.printed_step > 0 && step_print(run, run.printed_step, &now) && now != run.printed_step_print;
}

// The header's announced last step moved, and nothing else in it: the
// handle takes the new count.
void take_announced_step(qorvel_run& run, const unsigned char* now) noexcept {
    std::unique_lock<std::shared_mutex> swap(run.state_lock);
    const std::size_t word = last_step_word_byte(run.run);
    std::memcpy(run.run.stored_header + word, now + word, 4);
    announce_last_step(run.run, stored_last_step(run.run, now));
}

// Whether `path` now names another file than the one `identity` was taken
// of. A name that opens no file names no other file: the handle's own file
// is left as it is (a writer may be between removing and creating it).
bool names_another_file(const file_system& files, const char* path, const file_identity& identity) noexcept {
    file_handle now = 0;
    if (files.open_path_for_reading(path, &now) != status::ok) return false;
    file_identity current;
    const bool other = files.identity_of(now, &current) == status::ok && !(current == identity);
    files.close(now);
    return other;
}

bool replaced_on_disk(const qorvel_run& run) noexcept {
    if (!run.identities_known) return false;
    const file_system& files = *run.files;
    if (names_another_file(files, run.header_path, run.header_identity)) return true;
    return run.results_path != run.header_path && names_another_file(files, run.results_path, run.results_identity);
}

// The first difference between the nodes and variables of two runs, or
// null when they describe the same ones.
const char* difference(const run_description& was, const run_description& now) noexcept {
    if (now.layout != was.layout) return "the layout";
    if (now.node_count != was.node_count) return "the node count";
    if (now.variable_count != was.variable_count) return "the variable count";
    if (now.label_length != was.label_length) return "the label length";
    const auto names = static_cast<std::size_t>(was.variable_count) * name_slot_width;
    if (std::memcmp(now.names, was.names, names) != 0) return "the variable names";
    if (was.labels != nullptr &&
        std::memcmp(now.labels, was.labels, static_cast<std::size_t>(was.node_count) * static_cast<std::size_t>(was.label_length)) != 0)
        return "the node labels";
    return nullptr;
}

// No step of the handle's file is current any more.
run_status refuse_replacement(qorvel_run& run, qorvel_run_error& failure, qorvel_run_error* error) noexcept {
    run.replaced.store(true);
    run.step_count.store(0);
    return remember(run, failure, error);
}

// Opens the name again and, when the new file describes the same nodes and
// variables, swaps it in for the handle's files.
run_status reopen(qorvel_run& run, std::int64_t* step_count, qorvel_run_error* error) noexcept {
    qorvel_run_error failure;
    qorvel_run* fresh = nullptr;
    if (open_run(run.header_path, &fresh, &failure) != run_status::ok) {
        char reason[QORVEL_RUN_MESSAGE_SIZE];
        std::memcpy(reason, failure.message, sizeof reason);
        (void)fail(&failure, run_status::replaced, {QORVEL_RUN_HEADER_FILE, -1, -1},
                   "%s: the file was replaced or rewritten, and what is there now is not a run that can be read yet (%s)",
                   run.header_path, reason);
        return refuse_replacement(run, failure, error);
    }
    if (const char* changed = difference(run.run, fresh->run); changed != nullptr) {
        (void)fail(&failure, run_status::replaced, {QORVEL_RUN_HEADER_FILE, -1, -1},
                   "%s: the file was replaced by another run (%s changed: %d nodes and %d variables, where the run "
                   "opened had %d and %d); open it again to read it",
                   run.header_path, changed, fresh->run.node_count, fresh->run.variable_count, run.run.node_count,
                   run.run.variable_count);
        close_run(fresh);
        return refuse_replacement(run, failure, error);
    }
    {
        std::unique_lock<std::shared_mutex> swap(run.state_lock);
        std::swap(run.run, fresh->run);
        std::swap(run.header_file, fresh->header_file);
        std::swap(run.results_file, fresh->results_file);
        std::swap(run.header_open, fresh->header_open);
        std::swap(run.results_open, fresh->results_open);
        run.header_identity = fresh->header_identity;
        run.results_identity = fresh->results_identity;
        run.identities_known = fresh->identities_known;
        run.first_step_print = fresh->first_step_print;
        run.printed_step = fresh->printed_step;
        run.printed_step_print = fresh->printed_step_print;
        run.labels_header_bytes = fresh->labels_header_bytes;
        run.labels_print = fresh->labels_print;
        run.labels_stamp = fresh->labels_stamp;
        take_sizes(run, fresh->header_bytes.load(), fresh->results_bytes.load());
        run.generation.fetch_add(1);
        run.replaced.store(false);
    }
    close_run(fresh);  // the old files and description
    if (step_count != nullptr) *step_count = run.step_count.load();
    clear(error);
    return run_status::ok;
}

}  // namespace

void take_prints(qorvel_run& run) noexcept {
    run.labels_header_bytes = run.header_bytes.load();
    if (run.run.layout != QORVEL_RUN_LAYOUT_COMBINED && !labels_print(run, &run.labels_print)) run.labels_header_bytes = 0;
    take_step_prints(run);
}

void take_step_prints(qorvel_run& run) noexcept {
    const std::int64_t last = run.step_count.load() - 1;
    run.printed_step = -1;
    if (last < 0 || !step_print(run, 0, &run.first_step_print) || !step_print(run, last, &run.printed_step_print))
        return;
    run.printed_step = last;
}

run_status refresh_run(qorvel_run& run, std::int64_t* step_count, qorvel_run_error* error) noexcept {
    std::lock_guard<std::mutex> one_at_a_time(run.refresh_lock);
    qorvel_run_error failure;
    std::uint64_t results = 0, header = 0;
    if (size_now(*run.files, run.results_file, run.results_path, &results, QORVEL_RUN_RESULTS_FILE, &failure) !=
            run_status::ok ||
        size_now(*run.files, run.header_file, run.header_path, &header, QORVEL_RUN_HEADER_FILE, &failure) !=
            run_status::ok)
        return remember(run, failure, error);
    // Fewer whole steps than were handed out: the file was cut and is being
    // written afresh, so its steps are another run's too.
    const bool shrunk = whole_steps(run.run, results) < run.step_count.load();
    if (run.replaced.load() || shrunk || replaced_on_disk(run)) return reopen(run, step_count, error);
    unsigned char now[sizeof run.run.stored_header];
    const header_look look = look_at_header(run, header, now);
    if (look == header_look::rewritten || steps_rewritten(run)) return reopen(run, step_count, error);
    if (look == header_look::announced_moved) take_announced_step(run, now);
    const std::int64_t steps = take_sizes(run, header, results);
    if (steps - 1 != run.printed_step) take_step_prints(run);
    if (step_count != nullptr) *step_count = steps;
    clear(error);
    return run_status::ok;
}

}  // namespace qorvel::run
