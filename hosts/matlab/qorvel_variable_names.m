function names = qorvel_variable_names(path, h)
%QORVEL_VARIABLE_NAMES Variable names as a cell array (PROCESS_VARS).
%   NAMES = QORVEL_VARIABLE_NAMES(FILE, H) with H from qorvel_header.
qorvel_load();
flag = int32(-int32(h.combined));
count = int32(h.variable_count);
[~, ~, text, ~, status] = calllib('qorvel_results', 'PROCESS_VARS', qorvel_file_name(path), ...
    count, blanks(32 * double(count)), flag, int32(0));
qorvel_check(status, 'PROCESS_VARS', path);
names = cellstr(reshape(char(text), 32, [])')';
names = strtrim(names);
end
