function name = qorvel_file_name(path)
%QORVEL_FILE_NAME A path as the library takes it: 255 characters, blank-padded.
if strlength(path) > 255
    error('qorvel:nameTooLong', 'the library takes paths of at most 255 characters: %s', path);
end
name = [char(path), blanks(255 - strlength(path))];
end
