// preset_header_probe.cpp - presets, then the one header query.
#include "probes/preset_header_probe.h"

#include <cstring>

#include "frame/encodings.h"

namespace qorvel {

namespace {
constexpr char preset_title[] = "KLMNOPQRSTUVW";
}  // namespace

void run_preset_header_probe(const header_arguments& a) noexcept {
    // Blanks fill all 128 title characters first, so the 13 preset letters that follow leave 115
    // trailing blanks.
    std::memset(a.title, ' ', title_width);
    // Subtracting 1 from sizeof drops the literal's terminator, so no NUL enters the blank-padded
    // title.
    std::memcpy(a.title, preset_title, sizeof preset_title - 1);
    store_int32(a.node_count, 40);
    store_int32(a.first_step, 1);
    store_int32(a.last_step, 121);
    store_real32(a.save_interval, 300.0f);
    store_real32(a.time_step, 5.0f);
    store_int32(a.variable_count, 10);
    store_int32(a.status, 0);
    run_header_query(a);
}

}  // namespace qorvel
