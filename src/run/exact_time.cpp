// exact_time.cpp - the decimal time step and exact multiples of it.
#include "run/exact_time.h"

#include <charconv>
#include <cmath>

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

}  // namespace

decimal_time_step decimal_of(float time_step) noexcept {
    decimal_time_step step;
    step.seconds = static_cast<double>(time_step);
    // Scientific form, shortest round trip: "1e-01", "6.25e+00", "1.2345678e+03".
    char text[32];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, time_step, std::chars_format::scientific);
    if (written.ec != std::errc{}) return step;
    const char* p = text;
    std::int64_t digits = 0;
    std::int32_t fraction_digits = 0;
    bool in_fraction = false;
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            in_fraction = true;
            continue;
        }
        digits = 10 * digits + (*p - '0');
        if (in_fraction) ++fraction_digits;
    }
    int exponent = 0;
    if (p < written.ptr) {
        ++p;
        if (*p == '+') ++p;
        if (std::from_chars(p, written.ptr, exponent).ec != std::errc{}) return step;
    }
    step.digits = digits;
    step.exponent = static_cast<std::int32_t>(exponent) - fraction_digits;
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
