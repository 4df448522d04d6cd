function values = read_values(run, nodes, variables, first_step, step_count)
%READ_VALUES Values of nodes x variables (positions from 1) over saved
%   steps first_step .. first_step+step_count-1 (from 0), as a step x
%   (variable, node) matrix of singles: only the values asked for are read.
count = double(step_count) * numel(nodes) * numel(variables);
selection = libstruct('qorvel_run_selection');
selection.nodes = libpointer('int32Ptr', int32(nodes - 1));
selection.node_count = int32(numel(nodes));
selection.variables = libpointer('int32Ptr', int32(variables - 1));
selection.variable_count = int32(numel(variables));
selection.first_step = int64(first_step);
selection.step_count = int64(step_count);
selection.step_stride = int64(1);
[status, ~, ~, values, failure] = calllib('qorvel_run', 'qorvel_run_read', handle_of(run), ...
    selection, zeros(max(count, 1), 1, 'single'), uint64(count), libstruct('qorvel_run_error'));
raise_on_failure(status, failure);
% C order [step][node][variable]: variable fastest, as MATLAB's first index.
values = reshape(values(1:count), numel(variables) * numel(nodes), double(step_count))';
end
