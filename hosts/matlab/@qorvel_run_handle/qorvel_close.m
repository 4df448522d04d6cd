function qorvel_close(run)
%QORVEL_CLOSE Close a run opened by qorvel_open (clearing RUN does too).
delete(run);
end
