function raise_on_failure(status, failure)
%RAISE_ON_FAILURE An error in the library's words when STATUS is not 0.
%   The identifier is qorvel:<status text>, e.g. qorvel:replaced for a run
%   file replaced by another run.
if status == 0
    return
end
failure = struct(failure);
message = char(failure.message(:)');
message = message(1:find([message char(0)] == char(0), 1) - 1);
if isempty(message)
    message = sprintf('qorvel_run failed with status %d', status);
end
names = {'badArgument', 'notFound', 'accessDenied', 'notAFile', 'openFailed', 'badHeader', ...
         'truncated', 'stepNotInFile', 'readFailed', 'outOfMemory', 'badSelection', ...
         'bufferTooSmall', 'replaced'};
identifier = 'qorvel:failed';
if status >= 1 && status <= numel(names)
    identifier = ['qorvel:' names{status}];
end
error(identifier, '%s', message);
end
