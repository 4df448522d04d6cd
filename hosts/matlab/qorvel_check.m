function qorvel_check(status, routine, path)
%QORVEL_CHECK Raise an error naming the failed routine when STATUS is not 0.
if status ~= 0
    error('qorvel:status', '%s failed on %s with status %d (see qorvel_errorlog.txt in %s)', ...
          routine, path, status, pwd);
end
end
