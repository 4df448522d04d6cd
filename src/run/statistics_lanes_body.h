// statistics_lanes_body.h - the lanes' fold, written once for every vector
// width. Included by statistics_lanes.cpp once per width, inside a
// namespace that defines `doubles` (a register of `width` doubles),
// `counts` (as many 64-bit integers) and the operations below, and
// QORVEL_LANES_TARGET, the attribute that compiles them for that width's
// instruction set; no header includes it.
//
// Per end of an interval: p = max(v, 0) and n = p - v, the parts either
// side of zero (max(0, v) keeps a NaN: the second operand wins when
// unordered, so a NaN reaches the sums), and the same of w = v - h for the
// threshold h.

// rows >= 1.
QORVEL_LANES_TARGET void sum_lanes(const unsigned char* column, std::size_t row_bytes, std::int64_t rows, const double* previous,
               const double* threshold, lane_block* out) noexcept {
    const doubles zero = splat(0.0), half = splat(0.5);
    // Stands in for a zero denominator, whose numerator is then zero too;
    // real ones are at least the smallest float or a threshold's distance
    // from one (series_statistics::begin bounds the thresholds).
    const doubles tiny = splat(1e-100);
    const doubles h = load(threshold);
    const doubles a = load(previous);
    // Only what the next interval needs of this end is carried over (the
    // rest is recomputed), so that the sums stay in registers.
    doubles pa = max(zero, a), na = pa - a;
    const doubles wa = a - h;
    doubles above_pa = max(wa, zero), above_na = wa - above_pa;
    doubles high_value = splat(-__builtin_inf()), low_value = splat(__builtin_inf());
    doubles positive = zero, negative = zero, above = zero;
    counts rises = no_counts();
    for (std::int64_t r = 0; r < rows; ++r, column += row_bytes) {
        const doubles b = load_floats(column);
        // The value first, so that a tie keeps the earlier (0 before -0, as
        // the envelope keeps it): the second operand wins an equality.
        high_value = max(b, high_value);
        low_value = min(b, low_value);
        const doubles pb = max(zero, b), nb = pb - b, size_b = pb + nb;
        // Zero: p_a n_b + p_b n_a is nonzero only when the ends differ in sign.
        const doubles share = pa * nb + pb * na;
        const doubles sizes = max((pa + na) + size_b, tiny);
        // The threshold: the larger end's part above over the span between
        // the parts above and below is 1 when both ends are above, 0 when
        // neither is, and the interpolated fraction when it crosses.
        const doubles wb = b - h;
        const doubles above_pb = max(wb, zero), above_nb = wb - above_pb;
        const doubles high = max(above_pa, above_pb);
        const doubles span = max(high - min(above_na, above_nb), tiny);
        // Half the share is what each side of zero loses to the other. A
        // quotient each, so that the volumes' bits do not depend on the
        // threshold.
        const doubles lost = half * share / sizes;
        positive = positive + (pb - lost);
        negative = negative + (nb - lost);
        above = above + high / span;
        rises = count_where(rises, greater(above_pb, zero), greater(above_pa, zero));
        pa = pb, na = nb, above_pa = above_pb, above_na = above_nb;
    }
    double sums[5][width];
    store(sums[0], positive);
    store(sums[1], negative);
    store(sums[2], above);
    store(sums[3], high_value);
    store(sums[4], low_value);
    std::int64_t rise_counts[width];
    store(rise_counts, rises);
    for (int k = 0; k < width; ++k) {
        lane_block& o = out[k];
        o.positive = sums[0][k];
        o.negative = sums[1][k];
        o.above = sums[2][k];
        o.max = sums[3][k];
        o.min = sums[4][k];
        std::memcpy(&o.last, column - row_bytes + 4 * k, 4);
        o.rises = rise_counts[k];
        o.intervals = rows;
    }
}
