// exact_time.cpp - the decimal time step and exact multiples of it.
#include "run/exact_time.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace qorvel::run {

namespace {

__extension__ typedef unsigned __int128 uint128;

// 10^e for e in 0..38, the powers an unsigned 128-bit integer holds.
uint128 power_of_ten(std::int32_t e) noexcept {
    uint128 p = 1;
    for (std::int32_t i = 0; i < e; ++i) p *= 10;
    return p;
}

int leading_zeros(uint128 x) noexcept {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    if (high != 0) return __builtin_clzll(high);
    const auto low = static_cast<std::uint64_t>(x);
    return low != 0 ? 64 + __builtin_clzll(low) : 128;
}

// magnitude / 10^places rounded once to the nearest double, or NaN when
// the quotient cannot be had with the bits a correct rounding needs.
double quotient_of(uint128 magnitude, std::int32_t places) noexcept {
    if (places > 38) return std::nan("");
    const uint128 divisor = power_of_ten(places);
    // Shift the dividend up as far as it goes, so the quotient carries at
    // least two bits below a double's 53; a non-zero remainder then sets
    // the lowest (sticky) bit and the conversion rounds as exact division
    // would.
    const int shift = leading_zeros(magnitude) - 1;
    const uint128 scaled = magnitude << shift;
    uint128 q = scaled / divisor;
    if (q < (uint128{1} << 55)) return std::nan("");
    if (scaled % divisor != 0) q |= 1;
    return std::ldexp(static_cast<double>(q), -shift);
}

// magnitude x 10^places rounded once, or NaN when the product leaves 128 bits.
double product_of(uint128 magnitude, std::int32_t places) noexcept {
    if (places > 38) return std::nan("");
    uint128 product = 0;
    if (__builtin_mul_overflow(magnitude, power_of_ten(places), &product)) return std::nan("");
    return static_cast<double>(product);
}

// Whether digits x 10^exponent reads back as `value`. The text has no
// decimal point, so the C locale's choice of one does not matter.
bool reads_back(std::int64_t digits, std::int32_t exponent, float value) noexcept {
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%llde%d", static_cast<long long>(digits),
                                     static_cast<int>(exponent));
    return length > 0 && static_cast<std::size_t>(length) < sizeof text && std::strtof(text, nullptr) == value;
}

// The shortest decimal that reads back as `value` (positive, finite). For
// each length from one digit up, snprintf rounds correctly to the nearest
// decimal of that length. That one reads back unless the float is a power
// of two, whose interval of decimals reading back as it is wider above
// than below: then the decimal one unit away may. Nine digits always do.
// (Not std::to_chars: some C++ libraries we build with have only its
// integer forms.)
bool shortest_decimal(float value, std::int64_t* digits, std::int32_t* exponent) noexcept {
    for (int precision = 0; precision < 9; ++precision) {
        char text[48];
        const int length = std::snprintf(text, sizeof text, "%.*e", precision, static_cast<double>(value));
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return false;
        const char* const end = text + length;
        const char* p = text;
        std::int64_t nearest = 0;
        for (; p < end && *p != 'e'; ++p)
            // The point between the digits is the C locale's, which a host
            // may have made a comma: only the digits count.
            if (*p >= '0' && *p <= '9') nearest = 10 * nearest + (*p - '0');
        int power = 0;
        if (p == end) return false;
        ++p;
        if (p < end && *p == '+') ++p;
        if (std::from_chars(p, end, power).ec != std::errc{}) return false;
        const auto scale = static_cast<std::int32_t>(power - precision);
        for (const std::int64_t candidate : {nearest, nearest + 1, nearest - 1}) {
            if (candidate > 0 && reads_back(candidate, scale, value)) {
                *digits = candidate;
                *exponent = scale;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

decimal_time_step decimal_of(float time_step) noexcept {
    decimal_time_step step;
    step.seconds = static_cast<double>(time_step);
    std::int64_t digits = 0;
    std::int32_t exponent = 0;
    if (!shortest_decimal(time_step, &digits, &exponent)) return step;
    step.digits = digits;
    step.exponent = exponent;
    step.seconds = seconds_of(step, 1);
    return step;
}

double seconds_of(const decimal_time_step& time_step, int128 steps) noexcept {
    const bool negative = steps < 0;
    const uint128 count = negative ? uint128{0} - static_cast<uint128>(steps) : static_cast<uint128>(steps);
    uint128 magnitude = 0;
    double seconds = std::nan("");
    if (time_step.digits > 0 &&
        !__builtin_mul_overflow(count, static_cast<uint128>(time_step.digits), &magnitude)) {
        if (magnitude == 0) return 0.0;
        seconds = time_step.exponent >= 0 ? product_of(magnitude, time_step.exponent)
                                          : quotient_of(magnitude, -time_step.exponent);
    }
    // Time steps of no run (below 1e-12 s or above 1e9 s, say) come here.
    if (std::isnan(seconds))
        seconds = static_cast<double>(static_cast<long double>(count) * static_cast<long double>(time_step.seconds));
    return negative ? -seconds : seconds;
}

}  // namespace qorvel::run
