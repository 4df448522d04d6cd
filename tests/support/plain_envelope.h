// plain_envelope.h - maxima and minima of selected series by the plain
// rule, to check the run handle's envelope against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "qorvel_run.h"

namespace qorvel::testing {

struct plain_envelope {
    std::vector<float> maxima, minima;
    std::vector<std::int64_t> max_steps, min_steps;

    // `values` is a selection's read, [step][series]: strict comparisons in
    // selection order, so NaNs are skipped and the earliest tie wins; a
    // series with no value (NaNs only, or no steps) has NaN extremes at
    // step -1.
    plain_envelope(const std::vector<float>& values, const qorvel_run_selection& s) {
        const std::size_t series = s.step_count > 0 ? values.size() / static_cast<std::size_t>(s.step_count) : 0;
        maxima.assign(series, -std::numeric_limits<float>::infinity());
        minima.assign(series, std::numeric_limits<float>::infinity());
        max_steps.assign(series, s.first_step);
        min_steps.assign(series, s.first_step);
        std::vector<bool> seen(series, false);
        for (std::int64_t i = 0; i < s.step_count; ++i)
            for (std::size_t k = 0; k < series; ++k) {
                const float x = values[static_cast<std::size_t>(i) * series + k];
                const std::int64_t step = s.first_step + i * s.step_stride;
                if (x == x) seen[k] = true;
                if (x > maxima[k]) maxima[k] = x, max_steps[k] = step;
                if (x < minima[k]) minima[k] = x, min_steps[k] = step;
            }
        for (std::size_t k = 0; k < series; ++k)
            if (!seen[k]) {
                maxima[k] = minima[k] = std::numeric_limits<float>::quiet_NaN();
                max_steps[k] = min_steps[k] = -1;
            }
    }
};

}  // namespace qorvel::testing
