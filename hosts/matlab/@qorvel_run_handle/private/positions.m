function found = positions(names, wanted, kind, path)
%POSITIONS Positions (from 1) of labels or names, given as text (any letter
%   case, trailing blanks ignored) or as positions from 1; an error naming
%   what is missing, ambiguous or outside the run.
if isnumeric(wanted)
    found = double(wanted(:)');
    outside = found(found < 1 | found > numel(names) | found ~= round(found));
    if ~isempty(outside)
        error('qorvel:badSelection', '%s %g is outside %s, which has %ss 1 to %d', ...
              kind, outside(1), path, kind, numel(names));
    end
    return
end
wanted = string(wanted);
keys = upper(deblank(names));
found = zeros(1, numel(wanted));
for k = 1:numel(wanted)
    at = find(keys == upper(deblank(wanted(k))));
    if isempty(at)
        error('qorvel:badSelection', 'no %s is called ''%s'' in %s (it has %d %ss)', ...
              kind, wanted(k), path, numel(names), kind);
    elseif numel(at) > 1
        error('qorvel:badSelection', '%d %ss are called ''%s'' in %s; give the %s by position', ...
              numel(at), kind, wanted(k), path, kind);
    end
    found(k) = at;
end
end
