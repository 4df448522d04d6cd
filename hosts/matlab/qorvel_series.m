function [series, hours] = qorvel_series(header_path, results_path, node, variable, combined)
%QORVEL_SERIES One node's series of one variable over the whole run.
%   [SERIES, HOURS] = QORVEL_SERIES(ZZL_FILE, ZZN_FILE, NODE, VARIABLE)
%   returns column vectors: the values (single) and the hours of each saved
%   step from the start of the run. For a combined file pass it twice and
%   COMBINED = true.
if nargin < 5
    combined = false;
end
h = qorvel_header(header_path, combined);
window = qorvel_window(h);
values = qorvel_values(results_path, h, window, node);
series = values(variable, :)';
hours = ((h.first_step - 1) * h.time_step + (window(1):window(2))' * h.save_interval) / 3600;
end
