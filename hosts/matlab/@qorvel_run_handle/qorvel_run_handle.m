classdef qorvel_run_handle < handle
%QORVEL_RUN_HANDLE A run held open by the run-handle library; made by qorvel_open.
%   Properties: Path, Title, Nodes (labels), Variables (names), both string
%   arrays in file order. The functions qorvel_series, qorvel_window,
%   qorvel_envelope, qorvel_refresh and qorvel_close take it first; given
%   file names instead, qorvel_series and qorvel_window are those of the
%   classic kit (qorvel_results). Nodes and variables are chosen by label
%   and name (any letter case, trailing blanks ignored) or by position from
%   1. Times are durations from the start of the run, exact to the stored
%   time step.
    properties (SetAccess = private)
        Path string
        Title string
        Nodes string
        Variables string
    end
    properties (Access = private)
        Handle   % lib.pointer to the library's qorvel_run, empty once closed
    end

    methods
        function run = qorvel_run_handle(path)
            out = libpointer('voidPtrPtr');
            [status, ~, out, failure] = calllib('qorvel_run', 'qorvel_run_open', char(path), out, ...
                libstruct('qorvel_run_error'));
            raise_on_failure(status, failure);
            run.Handle = out.Value;
            run.Path = string(path);
            info = describe(run);
            [status, ~, buffer] = calllib('qorvel_run', 'qorvel_run_title', run.Handle, ...
                blanks(1024), uint64(1024), uint64(0));
            run.Title = text_of(run, status, buffer);
            run.Nodes = strings(info.node_count, 1);
            for j = 1:info.node_count
                [status, ~, buffer] = calllib('qorvel_run', 'qorvel_run_node_label', run.Handle, ...
                    int32(j - 1), blanks(1024), uint64(1024), uint64(0));
                run.Nodes(j) = text_of(run, status, buffer);
            end
            run.Variables = strings(info.variable_count, 1);
            for v = 1:info.variable_count
                [status, ~, buffer] = calllib('qorvel_run', 'qorvel_run_variable_name', run.Handle, ...
                    int32(v - 1), blanks(1024), uint64(1024), uint64(0));
                run.Variables(v) = text_of(run, status, buffer);
            end
        end

        function delete(run)
            if ~isempty(run.Handle)
                calllib('qorvel_run', 'qorvel_run_close', run.Handle);
                run.Handle = [];
            end
        end
    end

    methods (Hidden)
        % The library's handle; an error once the run is closed.
        function handle = handle_of(run)
            if isempty(run.Handle)
                error('qorvel:closed', 'the run %s is closed', run.Path);
            end
            handle = run.Handle;
        end

        % The header and the file state (qorvel_run_info) as a struct.
        function info = describe(run)
            [status, ~, info] = calllib('qorvel_run', 'qorvel_run_describe', handle_of(run), ...
                libstruct('qorvel_run_info'));
            if status ~= 0
                raise_last_error(run);
            end
            info = struct(info);
        end

        % Hours from the start of the run of saved steps (from 0).
        function hours = step_hours(run, steps)
            hours = nan(numel(steps), 1);
            for k = 1:numel(steps)
                if steps(k) >= 0
                    [status, ~, seconds] = calllib('qorvel_run', 'qorvel_run_step_times', ...
                        handle_of(run), int64(steps(k)), int64(1), 0);
                    if status ~= 0
                        raise_last_error(run);
                    end
                    hours(k) = seconds / 3600;
                end
            end
        end

        function raise_last_error(run)
            [~, ~, failure] = calllib('qorvel_run', 'qorvel_run_last_error', run.Handle, ...
                libstruct('qorvel_run_error'));
            failure = struct(failure);
            raise_on_failure(failure.status, failure);
        end
    end
end

function text = text_of(run, status, buffer)
% A text getter's answer; labels, names and titles are far shorter than
% the 1024 bytes given.
if status ~= 0
    raise_last_error(run);
end
text = string(deblank(char(buffer)));
end
