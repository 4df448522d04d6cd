function qorvel_load(library_file, header_file)
%QORVEL_LOAD Load qorvel_results.dll (or libqorvel_results.so) for calllib.
%   QORVEL_LOAD() finds the library and qorvel_results.h from this kit's
%   place in an unpacked release or an installed prefix.
%   QORVEL_LOAD(LIBRARY_FILE, HEADER_FILE) names them.
%
%   loadlibrary reads the C header with the C compiler chosen by
%   "mex -setup C". The header is plain C after preprocessing; every
%   routine takes all its arguments by address, so calllib hands back every
%   argument, in order, as an output.
%
%   Example:
%       qorvel_load();
%       h = qorvel_header('C:\runs\flood.zzl');
%       q = qorvel_series('C:\runs\flood.zzl', 'C:\runs\flood.zzn', 2, 1);
if libisloaded('qorvel_results')
    return
end
if nargin < 2
    [library_file, header_file] = find_files();
end
loadlibrary(library_file, header_file, 'alias', 'qorvel_results');
end

function [library_file, header_file] = find_files()
here = fileparts(mfilename('fullpath'));
if ispc
    relative = fullfile('bin', 'qorvel_results.dll');
else
    relative = fullfile('lib', 'libqorvel_results.so');
end
% hosts/matlab in a Windows release, share/qorvel_results/hosts/matlab in a
% Linux prefix: the prefix is two or four folders up.
for up = [2 4]
    prefix = here;
    for k = 1:up
        prefix = fileparts(prefix);
    end
    library_file = fullfile(prefix, relative);
    header_file = fullfile(prefix, 'include', 'qorvel_results.h');
    if isfile(library_file) && isfile(header_file)
        return
    end
end
error('qorvel:notFound', ['cannot find %s and include/qorvel_results.h above %s; ' ...
      'call qorvel_load(LIBRARY_FILE, HEADER_FILE)'], relative, here);
end
