// run_files.cpp - small run files built in tests.
#include "run_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qorvel::testing {

float tagged_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    // t × 1000 + j × 10 + v: step 2, node 3, variable 4 is 2034. Positions stay distinct while v <
    // 10 and j < 100, and the sums are exact in a float.
    return static_cast<float>(t) * 1000.0f + static_cast<float>(j) * 10.0f + static_cast<float>(v);
}

namespace {
void ensure_size(bytes& file, std::size_t size) {
    // Grows with zeros only and never shrinks, so the put functions can overwrite inside the file
    // or append at file.size().
    if (file.size() < size) file.resize(size, 0);
}
}  // namespace

void put_int32(bytes& file, std::size_t offset, std::int32_t value) {
    ensure_size(file, offset + 4);
    // Copied in the host's byte order.
    std::memcpy(file.data() + offset, &value, 4);
}

void put_real32(bytes& file, std::size_t offset, float value) {
    ensure_size(file, offset + 4);
    std::memcpy(file.data() + offset, &value, 4);
}

void put_text(bytes& file, std::size_t offset, const std::string& text, std::size_t width, char pad) {
    ensure_size(file, offset + width);
    for (std::size_t i = 0; i < width; ++i)
        file[offset + i] = static_cast<unsigned char>(i < text.size() ? text[i] : pad);
}

bytes classic_zzl(const run_header& header, const std::vector<std::string>& labels) {
    // Five 128-byte header records, zero-filled; word n sits at byte 4 × (n - 1), so time_step at
    // 256 is word 65.
    bytes file(640, 0);
    put_text(file, 0, header.title, 120);
    put_int32(file, 120, 31);  // words 31 and 32: present, never returned
    put_int32(file, 124, 32);
    put_real32(file, 256, header.time_step);
    put_int32(file, 260, header.first_step);
    put_int32(file, 384, header.last_step);
    put_int32(file, 388, header.steps_per_save);
    put_int32(file, 392, header.node_count);
    put_int32(file, 396, header.label_length);
    for (int i = 0; i < 5; ++i) put_int32(file, 400 + 4 * static_cast<std::size_t>(i), header.extra_words[i]);
    if (!labels.empty()) {
        const std::size_t d = static_cast<std::size_t>(header.label_length);
        // A label length outside 1 to 128 would give no labels per record, so it throws.
        if (d < 1 || d > 128) throw std::invalid_argument("label length");
        // Length 12 gives 10 labels per record with 8 blank bytes left; 412 labels need 42
        // records, a 6016-byte file.
        const std::size_t per_record = 128 / d;
        const std::size_t records = (labels.size() + per_record - 1) / per_record;
        // Record tails are blank-filled, not zeroed.
        file.resize(640 + 128 * records, ' ');
        for (std::size_t i = 0; i < labels.size(); ++i)
            put_text(file, 640 + 128 * (i / per_record) + d * (i % per_record), labels[i], d);
    }
    return file;
}

bytes classic_zzn(std::int32_t node_count, std::int32_t variable_count, std::int32_t saved_steps,
                  const value_source& value) {
    bytes file;
    file.reserve(static_cast<std::size_t>(node_count) * static_cast<std::size_t>(variable_count) *
                 static_cast<std::size_t>(saved_steps) * 4);
    for (std::int32_t t = 0; t < saved_steps; ++t)
        for (std::int32_t j = 1; j <= node_count; ++j)
            for (std::int32_t v = 1; v <= variable_count; ++v) put_real32(file, file.size(), value(t, j, v));
    return file;
}

bytes combined_file(const run_header& header, const std::vector<std::string>& variable_names,
                    std::int32_t saved_steps, const value_source& value) {
    // 19 header words.
    bytes file(76, 0);
    put_text(file, 0, header.title, 36);
    put_int32(file, 36, header.node_count);
    put_int32(file, 40, header.variable_count);
    // Placeholder words hold their own word numbers.
    put_int32(file, 44, 12);  // words 12-14 and 16 carry nothing the reader uses
    put_int32(file, 48, 13);
    put_int32(file, 52, 14);
    put_int32(file, 56, header.first_step);
    put_int32(file, 60, 16);
    put_int32(file, 64, header.steps_per_save);
    put_real32(file, 68, header.time_step);
    put_int32(file, 72, header.last_step);
    for (const std::string& name : variable_names) put_text(file, file.size(), name, 32);
    // Step blocks use the header's node and variable counts, not the number of names given.
    for (std::int32_t t = 0; t < saved_steps; ++t)
        for (std::int32_t j = 1; j <= header.node_count; ++j)
            for (std::int32_t v = 1; v <= header.variable_count; ++v) put_real32(file, file.size(), value(t, j, v));
    return file;
}

void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Open and write failures show only in the stream state, checked once after writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string name_argument(const std::string& name) {
    std::string argument = name;
    // Pads with blanks, or cuts, to exactly 255 characters.
    argument.resize(255, ' ');
    return argument;
}

}  // namespace qorvel::testing
