function step_count = qorvel_refresh(run)
%QORVEL_REFRESH Look at a run's files again, for a run still being written.
%   N = QORVEL_REFRESH(RUN) makes the saved steps written since open (or the
%   last refresh) readable and returns how many whole saved steps the file
%   now holds. A file replaced by a run with other nodes or variables
%   raises qorvel:replaced; open it again with qorvel_open.
[status, ~, step_count, failure] = calllib('qorvel_run', 'qorvel_run_refresh', handle_of(run), ...
    int64(0), libstruct('qorvel_run_error'));
raise_on_failure(status, failure);
step_count = double(step_count);
end
