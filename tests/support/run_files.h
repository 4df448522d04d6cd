// run_files.h - small run files built in tests: ZZL, ZZN and combined.
//
// Every builder returns the file's bytes, so a test can cut, patch or
// extend them before write_file puts them on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qorvel::testing {

using bytes = std::vector<unsigned char>;

struct run_header {
    std::string title = "Sample run";  // classic: up to 120 characters; combined: up to 36
    float time_step = 60.0f;
    std::int32_t first_step = 1;
    std::int32_t last_step = 101;
    std::int32_t steps_per_save = 5;
    std::int32_t node_count = 3;
    std::int32_t label_length = 12;                  // classic only
    std::int32_t extra_words[5] = {1, 2, 3, 4, 5};   // classic only
    std::int32_t variable_count = 2;                 // combined only
};

// Value of saved step t, node j, variable v (j and v from 1).
using value_source = std::function<float(std::int32_t t, std::int32_t j, std::int32_t v)>;

// A value that names its position, so a test can tell where it came from.
float tagged_value(std::int32_t t, std::int32_t j, std::int32_t v);

void put_int32(bytes& file, std::size_t offset, std::int32_t value);
void put_real32(bytes& file, std::size_t offset, float value);
void put_text(bytes& file, std::size_t offset, const std::string& text, std::size_t width, char pad = ' ');

// Header records 1-5 (640 bytes), then label records of 128 bytes holding
// 128 / label_length labels each, blank-padded to the label length. Without
// labels the file ends after the header.
bytes classic_zzl(const run_header& header, const std::vector<std::string>& labels = {});

// A ZZN file: step blocks of node_count x variable_count values.
bytes classic_zzn(std::int32_t node_count, std::int32_t variable_count, std::int32_t saved_steps,
                  const value_source& value = tagged_value);

// A combined file: 19 header words, 8 words per variable name, step blocks.
bytes combined_file(const run_header& header, const std::vector<std::string>& variable_names,
                    std::int32_t saved_steps, const value_source& value = tagged_value);

void write_file(const std::string& path, const bytes& content);
bytes read_file(const std::string& path);

// A 255-character file-name argument: the name, then blanks.
std::string name_argument(const std::string& name);

}  // namespace qorvel::testing
