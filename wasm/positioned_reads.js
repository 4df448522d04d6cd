// positioned_reads.js - pread with 64-bit offsets (emcc --js-library).
//
// Emscripten 3.1.6's fd_pread drops the high word of the offset and takes
// the low one as signed, so every read past 2 GiB of a file fails. The run
// library reads results files of any size in place, so this puts the
// offset together from both words (exact up to 2^53 bytes) before handing
// it to the file system (NODEFS, WORKERFS), which takes a plain number.
mergeInto(LibraryManager.library, {
  fd_pread__deps: ["$SYSCALLS", "$FS"],
  fd_pread__sig: "iiiiiii",
  fd_pread: function (fd, iov, iovcnt, offset_low, offset_high, pnum) {
    try {
      var offset = offset_high * 4294967296 + (offset_low >>> 0);
      var stream = SYSCALLS.getStreamFromFD(fd);
      var num = SYSCALLS.doReadv(stream, iov, iovcnt, offset);
      HEAP32[pnum >> 2] = num;
      return 0;
    } catch (e) {
      if (typeof FS == "undefined" || !(e instanceof FS.ErrnoError)) throw e;
      return e.errno;
    }
  },
});
