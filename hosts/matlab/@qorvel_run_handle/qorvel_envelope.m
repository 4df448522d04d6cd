function peaks = qorvel_envelope(run, variable)
%QORVEL_ENVELOPE The peak table of one variable: every node's maximum and minimum.
%   T = QORVEL_ENVELOPE(RUN, VARIABLE) is a table with a row per node and
%   the columns node, max, time_of_max, min, time_of_min, over every saved
%   step in the file; times are durations from the start of the run. A
%   series with no value has NaN in all four.
%
%   Example:
%       peaks = qorvel_envelope(run, 'Stage');
%       peaks(peaks.max > 12.5, :)
v = positions(run.Variables, variable, 'variable', run.Path);
if numel(v) ~= 1
    error('qorvel:badSelection', 'qorvel_envelope takes one variable');
end
info = describe(run);
n = double(info.node_count);
selection = libstruct('qorvel_run_selection');
selection.nodes = [];
selection.node_count = int32(0);
selection.variables = libpointer('int32Ptr', int32(v - 1));
selection.variable_count = int32(1);
selection.first_step = int64(0);
selection.step_count = int64(info.step_count);
selection.step_stride = int64(1);
[status, ~, ~, maxima, max_steps, minima, min_steps, failure] = calllib('qorvel_run', ...
    'qorvel_run_envelope', handle_of(run), selection, zeros(n, 1, 'single'), zeros(n, 1, 'int64'), ...
    zeros(n, 1, 'single'), zeros(n, 1, 'int64'), libstruct('qorvel_run_error'));
raise_on_failure(status, failure);
maxima = double(maxima(:));
minima = double(minima(:));
maxima(max_steps < 0) = NaN;
minima(min_steps < 0) = NaN;
peaks = table(run.Nodes, maxima, hours(step_hours(run, max_steps)), minima, ...
    hours(step_hours(run, min_steps)), ...
    'VariableNames', {'node', 'max', 'time_of_max', 'min', 'time_of_min'});
end
