function window = qorvel_window(run, nodes, variables, start_hours, end_hours)
%QORVEL_WINDOW The saved steps of a window of time for some nodes and variables.
%   TT = QORVEL_WINDOW(RUN, NODES, VARIABLES, START_HOURS, END_HOURS) holds
%   exactly the saved steps whose times lie from START_HOURS to END_HOURS
%   (half a time step of tolerance; NaN for the run's start or end), one
%   timetable variable per node and variable, named 'label/name'. NODES
%   and VARIABLES are labels and names (text, a string array or a cell
%   array) or positions from 1.
%
%   Example:
%       tt = qorvel_window(run, ["BR12" "BR13"], "Stage", 1.5, 6);
if nargin < 4, start_hours = NaN; end
if nargin < 5, end_hours = NaN; end
j = positions(run.Nodes, nodes, 'node', run.Path);
v = positions(run.Variables, variables, 'variable', run.Path);
exact_rule = int32(0);
[status, ~, first_step, step_count] = calllib('qorvel_run', 'qorvel_run_time_window', ...
    handle_of(run), double(start_hours), double(end_hours), exact_rule, int64(0), int64(0));
if status ~= 0
    error('qorvel:badArgument', 'the window from %g h to %g h is not valid for %s', ...
          start_hours, end_hours, run.Path);
end
values = read_values(run, j, v, first_step, step_count);
[vv, jj] = ndgrid(v, j);
names = cellstr(run.Nodes(jj(:)) + "/" + run.Variables(vv(:)));
times = hours(step_hours(run, double(first_step) + (0:double(step_count) - 1)));
window = array2timetable(values, 'RowTimes', times, 'VariableNames', names);
end
