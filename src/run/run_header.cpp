// run_header.cpp - the header, names and labels of a run, read once and checked.
//
// The word positions, the label packing and the built-in names are those of
// the legacy readers (header/header_layout.h, names/); what is added here
// are the checks a handle needs before it can size anything from a count.
#include <cmath>
#include <cstring>
#include <new>

#include "frame/encodings.h"
#include "header/header_layout.h"
#include "names/node_labels.h"
#include "names/variable_names.h"
#include "run/run_description.h"

namespace qorvel::run {

namespace {

namespace layout = header_layout;

// A step block beyond this is taken for a damaged count, not a real run.
constexpr std::uint64_t largest_block_bytes = std::uint64_t{1} << 40;

// Failures about decoded values rather than a particular read name the header file but no step or
// record.
const failure_place header_place{QORVEL_RUN_HEADER_FILE, -1, -1};

// Reads exactly `size` bytes at `offset`; a short read means the file ends
// inside the part named by `part`.
run_status read_part(const file_system& files, file_handle file, std::uint64_t offset, void* destination,
                     std::size_t size, const char* path, const char* part, qorvel_run_error* error) noexcept {
    // Reads the part in one call; `got` tells how many bytes arrived, so a short read is told
    // apart from a failing one.
    std::size_t got = 0;
    const status s = read_within_file(files, file, offset, destination, size, &got);
    // The record is the word number from 1 where this read starts: offset 640 gives record 161.
    const failure_place place{QORVEL_RUN_HEADER_FILE, -1, record_of(offset)};
    // A failing read is read_failed; a read that succeeds but stops early means the file ends
    // inside the part, reported as truncated at byte offset + got.
    if (s != status::ok)
        return fail(error, run_status::read_failed, place, "%s: reading the %s at byte %llu failed", path, part,
                    static_cast<unsigned long long>(offset));
    if (got < size)
        return fail(error, run_status::truncated, place, "%s: the file ends at byte %llu, inside the %s (%llu bytes from byte %llu)",
                    path, static_cast<unsigned long long>(offset + got), part,
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
    return run_status::ok;
}

// Word indices go through layout::byte_of to a byte position and load_int32 to a value, as for
// every header word read here.
std::int32_t word_at(const unsigned char* header, std::int64_t word) noexcept {
    return load_int32(header + layout::byte_of(word));
}

// The checks both layouts share, on values already decoded into `run`.
run_status check_counts(const run_description& run, const char* path, qorvel_run_error* error) noexcept {
    // The checks run in this order and the first that fails is the one reported; each is needed
    // before anything is sized or divided by a count.
    if (run.node_count < 1)
        return fail(error, run_status::bad_header, header_place, "%s: node count %d in the header is not positive",
                    path, run.node_count);
    if (run.variable_count < 1)
        return fail(error, run_status::bad_header, header_place,
                    "%s: variable count %d in the header is not positive", path, run.variable_count);
    // Written as a negation so a NaN time step fails too: NaN > 0 is false. isfinite also turns
    // away an infinite step.
    if (!(std::isfinite(run.time_step) && run.time_step > 0.0f))
        return fail(error, run_status::bad_header, header_place,
                    "%s: time step %g in the header is not a positive number of seconds", path,
                    static_cast<double>(run.time_step));
    // steps_per_save must be at least 1 because announce_last_step divides by it.
    if (run.steps_per_save < 1)
        return fail(error, run_status::bad_header, header_place,
                    "%s: steps per save %d in the header is not positive", path, run.steps_per_save);
    // Both counts are positive int32 values here, so 4 x NN x NV stays below 2^64 and cannot wrap;
    // 100000 nodes with 50 variables gives 20000000 bytes per step.
    const std::uint64_t block = 4 * static_cast<std::uint64_t>(run.node_count) * static_cast<std::uint64_t>(run.variable_count);
    // A block over 2^40 bytes is taken for a damaged count.
    if (block > largest_block_bytes)
        return fail(error, run_status::bad_header, header_place,
                    "%s: node count %d x variable count %d gives saved steps of %llu bytes, more than 2^40", path,
                    run.node_count, run.variable_count, static_cast<unsigned long long>(block));
    return run_status::ok;
}

// Runs only after check_counts, since it divides by steps_per_save and sizes blocks from the
// counts; it also sets announced_step_count through announce_last_step.
void finish_description(run_description& run) noexcept {
    run.save_interval = layout::save_interval_of(run.steps_per_save, run.time_step);
    run.decimal_step = decimal_of(run.time_step);
    run.block_bytes = 4 * static_cast<std::uint64_t>(run.node_count) * static_cast<std::uint64_t>(run.variable_count);
    announce_last_step(run, run.last_step);
}

// `width` bytes are copied into run.title, so no layout's title may be wider than longest_title.
void take_title(run_description& run, const unsigned char* stored, std::size_t width) noexcept {
    std::memcpy(run.title, stored, width);
    run.title_length = trimmed_length(run.title, width);
}

}  // namespace

// The pointers are set to null so a second release deletes nothing.
void release(run_description& run) noexcept {
    delete[] run.names;
    delete[] run.labels;
    run.names = nullptr;
    run.labels = nullptr;
}

// Counts whole saved steps after results_origin; a partial step at the end is not counted. With
// origin 100, block 40 and 190 bytes, (190 - 100) / 40 gives 2. Files no longer than the origin,
// or an unset block size, give 0.
std::int64_t whole_steps(const run_description& run, std::uint64_t bytes) noexcept {
    if (bytes <= run.results_origin || run.block_bytes == 0) return 0;
    return static_cast<std::int64_t>((bytes - run.results_origin) / run.block_bytes);
}

// Strips only trailing blanks and NULs; a text of nothing else has length 0.
std::size_t trimmed_length(const char* text, std::size_t size) noexcept {
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\0')) --size;
    return size;
}

// With first step 10, last step 50 and 10 steps per save, span 40 gives 40 / 10 + 1 = 5 saved
// steps (10, 20, 30, 40, 50). A last step before the first gives 0; the span is taken in 64 bits
// so the int32 subtraction cannot overflow.
void announce_last_step(run_description& run, std::int32_t last_step) noexcept {
    run.last_step = last_step;
    const std::int64_t span = static_cast<std::int64_t>(run.last_step) - run.first_step;
    run.announced_step_count = span < 0 ? 0 : span / run.steps_per_save + 1;
}

// Any layout other than combined is treated as classic.
std::size_t last_step_word_byte(const run_description& run) noexcept {
    return static_cast<std::size_t>(layout::byte_of(run.layout == QORVEL_RUN_LAYOUT_COMBINED
                                                        ? layout::combined_last_step_word
                                                        : layout::classic_last_step_word));
}

// Reads from the header bytes given, not from run.stored_header, so a header read again can be
// compared with the one kept.
std::int32_t stored_last_step(const run_description& run, const unsigned char* header) noexcept {
    return word_at(header, run.layout == QORVEL_RUN_LAYOUT_COMBINED ? layout::combined_last_step_word
                                                                     : layout::classic_last_step_word);
}

run_status read_classic_header(const file_system& files, file_handle zzl, std::uint64_t zzl_bytes, const char* path,
                               run_description& run, qorvel_run_error* error) noexcept {
    unsigned char header[layout::classic_header_bytes];
    // Checking the size first reports the file's end as the truncation point instead of relying on
    // a short read.
    if (zzl_bytes < sizeof header)
        return fail(error, run_status::truncated, {QORVEL_RUN_HEADER_FILE, -1, record_of(zzl_bytes)},
                    "%s: the file ends at byte %llu, inside the header (%u bytes)", path,
                    static_cast<unsigned long long>(zzl_bytes), static_cast<unsigned>(sizeof header));
    if (run_status s = read_part(files, zzl, 0, header, sizeof header, path, "header", error); s != run_status::ok)
        return s;
    // The stored copy keeps the header bytes as read.
    static_assert(sizeof header <= sizeof run.stored_header);
    std::memcpy(run.stored_header, header, sizeof header);
    run.stored_header_bytes = sizeof header;

    run.layout = QORVEL_RUN_LAYOUT_CLASSIC;
    run.time_step = load_real32(header + layout::byte_of(layout::classic_time_step_word));
    run.first_step = word_at(header, layout::classic_first_step_word);
    run.last_step = word_at(header, layout::classic_last_step_word);
    run.steps_per_save = word_at(header, layout::classic_steps_per_save_word);
    run.node_count = word_at(header, layout::classic_node_count_word);
    run.label_length = layout::label_length_of(word_at(header, layout::classic_label_length_word));
    // The classic layout has a fixed variable count instead of a header word.
    run.variable_count = layout::classic_variable_count;
    // Checked before finish_description and before any allocation sized from the node count.
    if (run_status s = check_counts(run, path, error); s != run_status::ok) return s;
    finish_description(run);
    take_title(run, header, 4 * layout::classic_title_words);

    // The built-in names, as the legacy reader delivers them.
    run.names = new (std::nothrow) char[default_variable_count * name_slot_width];
    // On this or any later failure nothing allocated so far is freed here; it stays in `run`,
    // where release frees it.
    if (run.names == nullptr)
        return fail(error, run_status::out_of_memory, header_place, "%s: no memory for the variable names", path);
    for (std::size_t v = 0; v < default_variable_count; ++v)
        std::memcpy(run.names + v * name_slot_width, default_variable_name(v), name_slot_width);

    // The label area up to the last label's last character.
    const std::int64_t d = run.label_length;
    // node_count is at least 1 after check_counts, so `last` is never negative.
    const std::int64_t last = run.node_count - 1;
    // The label area ends after the last node's label: its offset plus its d characters.
    const auto area_end = static_cast<std::uint64_t>(label_offset(last, d) + d);
    // Compared with the file's size before allocating, so a node count from a damaged header
    // cannot size a buffer larger than the file holds.
    if (area_end > zzl_bytes)
        return fail(error, run_status::truncated, {QORVEL_RUN_HEADER_FILE, -1, record_of(zzl_bytes)},
                    "%s: the file ends at byte %llu, inside the node labels: node count %d with %lld-character labels needs %llu bytes",
                    path, static_cast<unsigned long long>(zzl_bytes), run.node_count, static_cast<long long>(d),
                    static_cast<unsigned long long>(area_end));
    // The area from label_area_offset to its end is read in one call, then unpacked.
    const std::uint64_t area_bytes = area_end - label_area_offset;
    auto* area = new (std::nothrow) unsigned char[area_bytes];
    // The labels are kept packed, NN slots of d characters each, without the file's own spacing.
    run.labels = new (std::nothrow) char[static_cast<std::size_t>(run.node_count) * static_cast<std::size_t>(d)];
    // Only the temporary area is deleted here; run.labels, if taken, is left for release.
    if (area == nullptr || run.labels == nullptr) {
        delete[] area;
        return fail(error, run_status::out_of_memory, header_place, "%s: no memory for %d node labels", path,
                    run.node_count);
    }
    // On a good read, label i is copied from its file offset, taken relative to the area's start,
    // into slot i x d. The area is freed whether or not the read succeeded.
    run_status s = read_part(files, zzl, label_area_offset, area, area_bytes, path, "node labels", error);
    if (s == run_status::ok) {
        for (std::int64_t i = 0; i < run.node_count; ++i)
            std::memcpy(run.labels + i * d, area + (label_offset(i, d) - label_area_offset), static_cast<std::size_t>(d));
    }
    delete[] area;
    return s;
}

run_status read_combined_header(const file_system& files, file_handle file, std::uint64_t bytes, const char* path,
                                run_description& run, qorvel_run_error* error) noexcept {
    unsigned char header[4 * layout::combined_header_words];
    if (bytes < sizeof header)
        return fail(error, run_status::truncated, {QORVEL_RUN_HEADER_FILE, -1, record_of(bytes)},
                    "%s: the file ends at byte %llu, inside the header (%u bytes)", path,
                    static_cast<unsigned long long>(bytes), static_cast<unsigned>(sizeof header));
    if (run_status s = read_part(files, file, 0, header, sizeof header, path, "header", error); s != run_status::ok)
        return s;
    static_assert(sizeof header <= sizeof run.stored_header);
    std::memcpy(run.stored_header, header, sizeof header);
    run.stored_header_bytes = sizeof header;

    run.layout = QORVEL_RUN_LAYOUT_COMBINED;
    run.node_count = word_at(header, layout::combined_node_count_word);
    run.variable_count = word_at(header, layout::combined_variable_count_word);
    run.first_step = word_at(header, layout::combined_first_step_word);
    run.steps_per_save = word_at(header, layout::combined_steps_per_save_word);
    run.time_step = load_real32(header + layout::byte_of(layout::combined_time_step_word));
    run.last_step = word_at(header, layout::combined_last_step_word);
    // The combined layout keeps no node labels.
    run.label_length = 0;
    if (run_status s = check_counts(run, path, error); s != run_status::ok) return s;
    finish_description(run);
    take_title(run, header, 4 * layout::combined_title_words);

    // The names start at first_name_word and take NV slots of name_slot_width characters; saved
    // step 0 follows them, so with 3 variables results_origin is the names' start plus 3 x
    // name_slot_width.
    const std::uint64_t names_offset = static_cast<std::uint64_t>(layout::byte_of(first_name_word));
    const std::uint64_t names_bytes = static_cast<std::uint64_t>(run.variable_count) * name_slot_width;
    // Only the combined layout sets results_origin here; the classic one leaves it as it was.
    run.results_origin = names_offset + names_bytes;
    // Checked before allocating, so the variable count cannot size a names buffer beyond the
    // file's end.
    if (run.results_origin > bytes)
        return fail(error, run_status::truncated, {QORVEL_RUN_HEADER_FILE, -1, record_of(bytes)},
                    "%s: the file ends at byte %llu, inside the variable names: variable count %d needs %llu bytes",
                    path, static_cast<unsigned long long>(bytes), run.variable_count,
                    static_cast<unsigned long long>(run.results_origin));
    run.names = new (std::nothrow) char[names_bytes];
    if (run.names == nullptr)
        return fail(error, run_status::out_of_memory, header_place, "%s: no memory for %d variable names", path,
                    run.variable_count);
    // The names are read straight into run.names; on a failing read they stay allocated for
    // release.
    return read_part(files, file, names_offset, run.names, names_bytes, path, "variable names", error);
}

}  // namespace qorvel::run
