function labels = qorvel_labels(path, h)
%QORVEL_LABELS Node labels of a classic run as a cell array (PROCESS_LABELS).
%   LABELS = QORVEL_LABELS(ZZL_FILE, H) with H from qorvel_header.
qorvel_load();
count = int32(h.node_count);
[~, ~, text, ~, status] = calllib('qorvel_results', 'PROCESS_LABELS', qorvel_file_name(path), ...
    count, blanks(12 * double(count)), int32(h.label_length), int32(0));
qorvel_check(status, 'PROCESS_LABELS', path);
labels = strtrim(cellstr(reshape(char(text), 12, [])')');
end
