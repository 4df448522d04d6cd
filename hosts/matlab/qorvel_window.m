function window = qorvel_window(h, hours)
%QORVEL_WINDOW Saved-step indices [first last] of a time window (PREPROCESS_ZZN).
%   WINDOW = QORVEL_WINDOW(H) covers the whole run;
%   WINDOW = QORVEL_WINDOW(H, [START END]) the hours from START to END.
qorvel_load();
if nargin < 2
    times = single([0 0]);
    steps = int32([h.first_step h.last_step]);
else
    times = single(hours);
    steps = int32([0 -1]);   % below the first: the times count
end
[~, ~, ~, ~, ~, ~, window] = calllib('qorvel_results', 'PREPROCESS_ZZN', times, steps, ...
    single(h.time_step), int32(h.first_step), int32(h.last_step), single(h.save_interval), ...
    int32([-1 -1]));
window = double(window);
end
