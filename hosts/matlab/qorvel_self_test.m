function qorvel_self_test()
%QORVEL_SELF_TEST Calls the five fixed-value probes and checks their values,
%   which proves the library loaded and the declarations MATLAB read match.
qorvel_load();
integer = calllib('qorvel_results', 'DUMMY_INTEGER', int32(0));
real = calllib('qorvel_results', 'DUMMY_REAL', single(0));
logical_value = calllib('qorvel_results', 'DUMMY_LOGICAL', int32(0));
text = calllib('qorvel_results', 'DUMMY_CHAR', ' ');
array = calllib('qorvel_results', 'DUMMY_ARRAY', zeros(2, 2, 'int32'));
[~, title] = calllib('qorvel_results', 'DUMMY_STRING', qorvel_file_name('no such file'), ...
    blanks(128), int32(0), int32(0), single(0), int32(0), int32(0), single(0), int32(0), ...
    int32(0), zeros(1, 5, 'int32'), int32(0));
assert(integer == 73, 'DUMMY_INTEGER gave %d', integer);
assert(real == 73, 'DUMMY_REAL gave %g', real);
assert(logical_value == -1, 'DUMMY_LOGICAL gave %d', logical_value);
assert(text(1) == 'X', 'DUMMY_CHAR gave %s', text);
assert(isequal(reshape(array, 2, 2), int32([11 12; 21 22])), 'DUMMY_ARRAY gave %s', mat2str(array));
assert(strncmp(title, 'KLMNOPQRSTUVW', 13), 'DUMMY_STRING gave %s', title);
fprintf('qorvel_results: the eleven declarations answer as expected\n');
end
