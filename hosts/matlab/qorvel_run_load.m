function qorvel_run_load(library_file, header_file)
%QORVEL_RUN_LOAD Load qorvel_run.dll (or libqorvel_run.so) for calllib.
%   QORVEL_RUN_LOAD() finds the library and include/qorvel_run.h from this
%   kit's place in an unpacked release or an installed prefix;
%   QORVEL_RUN_LOAD(LIBRARY_FILE, HEADER_FILE) names them. qorvel_open calls
%   it. loadlibrary reads the header with the C compiler chosen by
%   "mex -setup C".
if libisloaded('qorvel_run')
    return
end
if nargin < 2
    [library_file, header_file] = find_files();
end
loadlibrary(library_file, header_file, 'alias', 'qorvel_run');
end

function [library_file, header_file] = find_files()
here = fileparts(mfilename('fullpath'));
if ispc
    relative = fullfile('bin', 'qorvel_run.dll');
else
    relative = fullfile('lib', 'libqorvel_run.so');
end
% hosts/matlab in a Windows release, share/qorvel_results/hosts/matlab in a
% Linux prefix: the prefix is two or four folders up.
for up = [2 4]
    prefix = here;
    for k = 1:up
        prefix = fileparts(prefix);
    end
    library_file = fullfile(prefix, relative);
    header_file = fullfile(prefix, 'include', 'qorvel_run.h');
    if isfile(library_file) && isfile(header_file)
        return
    end
end
error('qorvel:notFound', ['cannot find %s and include/qorvel_run.h above %s; ' ...
      'call qorvel_run_load(LIBRARY_FILE, HEADER_FILE)'], relative, here);
end
