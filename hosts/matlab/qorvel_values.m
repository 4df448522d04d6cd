function [values, minima, maxima] = qorvel_values(path, h, window, node)
%QORVEL_VALUES Saved values over a window as a numeric array (PROCESS_ZZN).
%   VALUES = QORVEL_VALUES(ZZN_FILE, H, WINDOW) reads every node:
%   VALUES(node, variable, slot), single, slot 1 being saved step WINDOW(1).
%   VALUES = QORVEL_VALUES(ZZN_FILE, H, WINDOW, NODE) reads one node:
%   VALUES(variable, slot).
%   [VALUES, MINIMA, MAXIMA] also return each series' extremes over the
%   window (node by variable, or per variable for one node).
if nargin < 4
    node = 0;
end
qorvel_load();
nn = int32(h.node_count);
nv = int32(h.variable_count);
span = int32(window(2) - window(1));
slots = double(span) + 1;
if slots < 1
    error('qorvel:window', 'the window [%d %d] holds no saved step', window(1), window(2));
end
flag = int32(-int32(h.combined));
[~, ~, ~, ~, ~, ~, ~, values, maxima, minima, ~, ~, status] = calllib('qorvel_results', ...
    'PROCESS_ZZN', qorvel_file_name(path), int32(node), nn, flag, nv, span, int32(1), ...
    zeros(double(nn) * double(nv) * slots, 1, 'single'), zeros(double(nn) * double(nv), 1, 'single'), ...
    zeros(double(nn) * double(nv), 1, 'single'), zeros(double(nn) * double(nv), 1, 'int32'), ...
    zeros(double(nn) * double(nv), 1, 'int32'), int32(0), int32(window));
qorvel_check(status, 'PROCESS_ZZN', path);
% The library fills first index fastest, as MATLAB stores arrays.
values = reshape(values, double(nn), double(nv), slots);
minima = reshape(minima, double(nn), double(nv));
maxima = reshape(maxima, double(nn), double(nv));
if node > 0
    values = reshape(values(node, :, :), double(nv), slots);
    minima = minima(node, :);
    maxima = maxima(node, :);
end
end
