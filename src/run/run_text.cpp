// run_text.cpp - the title, labels, names and paths of a run as C strings.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "names/variable_names.h"
#include "run/run_operations.h"

namespace qorvel::run {

namespace {

// Copies what fits, always NUL-terminated when there is room for the NUL.
run_status put_text(const char* text, std::size_t text_length, char* buffer, std::size_t size,
                    std::size_t* length) noexcept {
    // The length is set before any check, so a caller can pass a null buffer with size 0 to learn
    // the full text length, then allocate that plus one for the NUL.
    if (length != nullptr) *length = text_length;
    // A null buffer counts as a size query only when size is 0; a null buffer with a nonzero size
    // is refused.
    if (buffer == nullptr) return size == 0 ? run_status::ok : run_status::bad_argument;
    if (size == 0) return run_status::ok;
    // Longer text is cut to size - 1 bytes: text_length 10 with size 4 copies 3 bytes and a NUL,
    // while *length still says 10, so the caller can tell it was cut.
    const std::size_t n = text_length < size - 1 ? text_length : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return run_status::ok;
}

// A combined file stores no labels: a node is called by its number from 1.
std::size_t number_label(std::int32_t node, char (&text)[16]) noexcept {
    // Node 0 prints as "1". A failed snprintf gives a length of 0 rather than a negative size.
    const int n = std::snprintf(text, sizeof text, "%d", node + 1);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Without stored labels, the number is formatted into the caller's `number` array, so the returned
// pointer is valid only while that array lives.
const char* label_text(const qorvel_run& run, std::int32_t node, char (&number)[16], std::size_t* length) noexcept {
    const run_description& d = run.run;
    if (d.labels == nullptr) {
        *length = number_label(node, number);
        return number;
    }
    // Labels sit in fixed slots of label_length bytes per node, so the pointer is not
    // NUL-terminated; callers must use *length, not strlen.
    const char* stored = d.labels + static_cast<std::size_t>(node) * static_cast<std::size_t>(d.label_length);
    *length = trimmed_length(stored, static_cast<std::size_t>(d.label_length));
    return stored;
}

const char* name_text(const qorvel_run& run, std::int32_t variable, std::size_t* length) noexcept {
    // Names use fixed slots of name_slot_width bytes each, indexed like labels; the caller has
    // already range-checked `variable`.
    const char* stored = run.run.names + static_cast<std::size_t>(variable) * name_slot_width;
    *length = trimmed_length(stored, name_slot_width);
    return stored;
}

// Bytes of texts 0 .. count - 1, each followed by a NUL.
template <typename text_of>
std::size_t bytes_of_all(std::int32_t count, const text_of& text) noexcept {
    // Each text is formatted once just to be measured: texts of 3 and 5 bytes need 3+1+5+1 = 10.
    std::size_t needed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::size_t n = 0;
        char number[16];
        text(i, number, &n);
        needed += n + 1;
    }
    return needed;
}

// Bytes of the numbers 1 .. count in decimal, each followed by a NUL,
// counted by digits: a damaged header may announce 2^31 nodes, and a
// caller sizing its buffer must not wait for them one by one.
std::size_t bytes_of_numbers(std::int32_t count) noexcept {
    std::size_t needed = 0;
    std::int64_t low = 1;
    // Worked for count 12: the 1-digit pass counts 1..9 as 9 x 2 = 18 bytes, the 2-digit pass
    // counts 10..12 as 3 x 3 = 9 bytes, total 27; low reaches 100 and stops. low is 64-bit so 10 x
    // low cannot overflow near 2^31, and a count of 0 or less gives 0.
    for (std::size_t digits = 1; low <= count; ++digits, low *= 10) {
        const std::int64_t high = std::min<std::int64_t>(count, 10 * low - 1);
        needed += static_cast<std::size_t>(high - low + 1) * (digits + 1);
    }
    return needed;
}

// Texts 0 .. count - 1 of `needed` bytes in all, each followed by a NUL;
// all or nothing.
template <typename text_of>
run_status put_all(std::int32_t count, std::size_t needed, const text_of& text, char* buffer, std::size_t size,
                   std::size_t* length) noexcept {
    // The needed size is reported first, and a buffer that is too small gets nothing written,
    // unlike put_text, which cuts.
    if (length != nullptr) *length = needed;
    if (buffer == nullptr && size == 0) return run_status::ok;
    if (buffer == nullptr) return run_status::bad_argument;
    if (size < needed) return run_status::buffer_too_small;
    for (std::int32_t i = 0; i < count; ++i) {
        std::size_t n = 0;
        char number[16];
        const char* t = text(i, number, &n);
        std::memcpy(buffer, t, n);
        buffer[n] = '\0';
        buffer += n + 1;
    }
    return run_status::ok;
}

}  // namespace

run_status title_of(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept {
    return put_text(run.run.title, run.run.title_length, buffer, size, length);
}

run_status node_label_of(const qorvel_run& run, std::int32_t node, char* buffer, std::size_t size,
                         std::size_t* length) noexcept {
    // Checked here because label_text indexes the label slots without a bound.
    if (node < 0 || node >= run.run.node_count) return run_status::bad_selection;
    char number[16];
    std::size_t n = 0;
    const char* text = label_text(run, node, number, &n);
    return put_text(text, n, buffer, size, length);
}

run_status variable_name_of(const qorvel_run& run, std::int32_t variable, char* buffer, std::size_t size,
                            std::size_t* length) noexcept {
    if (variable < 0 || variable >= run.run.variable_count) return run_status::bad_selection;
    std::size_t n = 0;
    const char* text = name_text(run, variable, &n);
    return put_text(text, n, buffer, size, length);
}

run_status all_node_labels(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept {
    // The lambda gives labels and names one signature, so bytes_of_all and put_all serve both.
    const auto text = [&run](std::int32_t i, char(&number)[16], std::size_t* n) { return label_text(run, i, number, n); };
    const std::int32_t count = run.run.node_count;
    // Unlabelled runs are measured by digit counts, without formatting each node number.
    const std::size_t needed = run.run.labels == nullptr ? bytes_of_numbers(count) : bytes_of_all(count, text);
    return put_all(count, needed, text, buffer, size, length);
}

run_status all_variable_names(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept {
    // Names never need the number array, so it is left unused.
    const auto text = [&run](std::int32_t i, char(&)[16], std::size_t* n) { return name_text(run, i, n); };
    const std::int32_t count = run.run.variable_count;
    return put_all(count, bytes_of_all(count, text), text, buffer, size, length);
}

run_status path_of(const qorvel_run& run, std::int32_t file, char* buffer, std::size_t size,
                   std::size_t* length) noexcept {
    // Only the header and results files have paths; any other value is refused.
    const char* path = file == QORVEL_RUN_HEADER_FILE    ? run.header_path
                       : file == QORVEL_RUN_RESULTS_FILE ? run.results_path
                                                         : nullptr;
    if (path == nullptr) return run_status::bad_argument;
    return put_text(path, std::strlen(path), buffer, size, length);
}

void last_error_of(const qorvel_run& run, qorvel_run_error& error) noexcept {
    // The copy is taken under error_lock, so it never mixes with a write that holds the same lock.
    std::lock_guard<std::mutex> lock(run.error_lock);
    error = run.last_error;
}

}  // namespace qorvel::run
