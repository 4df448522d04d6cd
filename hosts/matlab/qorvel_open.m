function run = qorvel_open(path)
%QORVEL_OPEN Open a run through the run-handle library (qorvel_run).
%   RUN = QORVEL_OPEN(PATH) opens a classic run (the .zzl or .zzn file) or
%   a combined file and reads its header, labels and names once. RUN is a
%   qorvel_run_handle; pass it to qorvel_series, qorvel_window,
%   qorvel_envelope, qorvel_refresh and qorvel_close. The run is closed
%   when RUN is cleared, too.
%
%   Example:
%       run = qorvel_open('C:\runs\flood.zzl');
%       stage = qorvel_series(run, 'BR12', 'Stage');   % a timetable
%       peaks = qorvel_envelope(run, 'Stage');         % a table, one row per node
%       qorvel_close(run);
%
%   A failure raises an error whose identifier is qorvel:<status> and whose
%   message is the library's: the file, what failed and where.
qorvel_run_load();
run = qorvel_run_handle(path);
end
