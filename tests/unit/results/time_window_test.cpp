// nearest(): the rounding behind the time window, decided on the float.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "results/time_window.h"

namespace {

TEST(nearest, rounds_halves_away_from_zero_on_the_float_itself) {
    const struct {
        float x;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {0.5f, 1},
        {1.5f, 2},
        {2.5f, 3},
        {-0.5f, -1},
        {-2.5f, -3},
        {0.49999997f, 0},      // adding 0.5 first would round up to 1
        {8388609.0f, 8388609}, // adding 0.5 first would give one more
        {-8388609.0f, -8388609},
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {-2147483648.0f, std::numeric_limits<std::int32_t>::min()},
        {2147483648.0f, std::nullopt},
        {std::numeric_limits<float>::infinity(), std::nullopt},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(qorvel::nearest(c.x), c.expected);
    }
}

}  // namespace
