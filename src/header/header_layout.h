// header_layout.h - where the run header's values lie in both layouts.
//
// Word numbers are 1-based 4-byte words of the file: the combined file's
// first 19 words, and the ZZL file's five 128-byte header records (words
// 1-160). The legacy header query and the run handle both read from here.
#pragma once

#include <cstdint>

namespace qorvel::header_layout {

// Combined file: words 1-9 are a 36-character title.
inline constexpr std::int64_t combined_title_words = 9;
inline constexpr std::int64_t combined_node_count_word = 10;
inline constexpr std::int64_t combined_variable_count_word = 11;
inline constexpr std::int64_t combined_first_step_word = 15;
inline constexpr std::int64_t combined_steps_per_save_word = 17;
inline constexpr std::int64_t combined_time_step_word = 18;
inline constexpr std::int64_t combined_last_step_word = 19;
// The variable names follow the header words, eight words (32 characters)
// each; the results follow the names.
inline constexpr std::int64_t combined_header_words = 19;
inline constexpr std::int64_t combined_name_words = 8;

// ZZL file: words 1-30 are a 120-character title.
inline constexpr std::int64_t classic_title_words = 30;
inline constexpr std::int64_t classic_time_step_word = 65;
inline constexpr std::int64_t classic_first_step_word = 66;
// Words 97-105: last step, steps per save, node count, label length, then
// five further integers.
inline constexpr std::int64_t classic_last_step_word = 97;
inline constexpr std::int64_t classic_steps_per_save_word = 98;
inline constexpr std::int64_t classic_node_count_word = 99;
inline constexpr std::int64_t classic_label_length_word = 100;
inline constexpr std::int64_t classic_count_words = 9;
// Five 128-byte records; the label area begins right after them.
inline constexpr std::int64_t classic_header_bytes = 640;
// The classic layout always has the six built-in variables.
inline constexpr std::int32_t classic_variable_count = 6;

// Byte offset of a word.
constexpr std::int64_t byte_of(std::int64_t word) noexcept { return 4 * (word - 1); }

// Labels are 12 characters when header word 100 says 12, else 8.
constexpr std::int32_t label_length_of(std::int32_t stored) noexcept { return stored == 12 ? 12 : 8; }

// The save interval is the product in single precision.
inline float save_interval_of(std::int32_t steps_per_save, float time_step) noexcept {
    return static_cast<float>(steps_per_save) * time_step;
}

}  // namespace qorvel::header_layout
