// default_variable_names.cpp - the six variables of the classic layout.
//
// Apart from the reader of stored names so that a library that needs only
// these does not link the legacy file layer with them.
#include "names/variable_names.h"

namespace qorvel {

namespace {

// Six slots of 32 characters, blank-padded; the string literal's own NUL
// terminator is the 193rd byte and is never copied.
constexpr char default_names[default_variable_count * name_slot_width + 1] =
    "Flow                            "
    "Stage                           "
    "Velocity                        "
    "Froude number                   "
    "Unit Mode                       "
    "Unit State                      ";
static_assert(sizeof default_names == default_variable_count * name_slot_width + 1);

}  // namespace

const char* default_variable_name(std::size_t index) noexcept { return default_names + index * name_slot_width; }

}  // namespace qorvel
