function series = qorvel_series(run, node, variable)
%QORVEL_SERIES One node's series of one variable over every saved step in the file.
%   TT = QORVEL_SERIES(RUN, NODE, VARIABLE) with RUN from qorvel_open, NODE
%   a label and VARIABLE a name (or positions from 1), is a timetable whose
%   row times are durations from the start of the run and whose one
%   variable, named VARIABLE, holds the values (single, as stored).
%
%   Example:
%       stage = qorvel_series(run, 'BR12', 'Stage');
%       plot(stage.Time, stage.Stage)
j = positions(run.Nodes, node, 'node', run.Path);
v = positions(run.Variables, variable, 'variable', run.Path);
if numel(j) ~= 1 || numel(v) ~= 1
    error('qorvel:badSelection', 'qorvel_series reads one node and one variable; see qorvel_window');
end
info = describe(run);
values = read_values(run, j, v, 0, info.step_count);
times = hours(step_hours(run, 0:double(info.step_count) - 1));
series = timetable(times, values, 'VariableNames', cellstr(run.Variables(v)));
series.Properties.Description = sprintf('%s at %s in %s', run.Variables(v), run.Nodes(j), run.Path);
end
