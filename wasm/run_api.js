// run_api.js - the JavaScript face of the run-handle library (qorvel_run.h),
// linked into the WebAssembly module after its own code (emcc --post-js), so
// it sees the module's memory, exports and file systems.
//
// Calls are synchronous, as the library's are: in a browser they run in a
// worker, where WORKERFS reads a File in place through Blob.slice; in Node
// NODEFS reads the disk. Nothing is copied whole into memory.
//
// Every failure throws a QorvelRunError carrying the library's status, file,
// saved step, record and message, the message naming the file as the user
// gave it.

/* global Module, FS, NODEFS, WORKERFS, FileReaderSync, HEAP8, HEAPU8, HEAP32, HEAPF32, HEAPF64, UTF8ToString,
   stringToUTF8, lengthBytesUTF8, getTempRet0 */

(function () {
  "use strict";

  // Layouts of the structures of qorvel_run.h on wasm32 (pointers of 4 bytes,
  // int64 aligned to 8); checked against the C compiler by the build.
  const ERROR_SIZE = 1048;
  const INFO_SIZE = 72;
  const SELECTION_SIZE = 40;

  class QorvelRunError extends Error {
    constructor(status, message, file, savedStep, record) {
      super(message);
      this.name = "QorvelRunError";
      this.status = status;
      this.file = file;
      this.savedStep = savedStep;
      this.record = record;
    }
  }

  function int64At(address) {
    return HEAP32[(address >> 2) + 1] * 4294967296 + (HEAP32[address >> 2] >>> 0);
  }

  // An int64 argument as the legalised export takes it: low word, high word.
  // (Exact for the integers a double holds, which is every count we pass.)
  function low(n) { return (n % 4294967296) | 0; }
  function high(n) { return Math.floor(n / 4294967296) | 0; }

  function statusText(status) { return UTF8ToString(Module._qorvel_run_status_text(status)); }

  // Stored text: UTF-8 when it is valid UTF-8, otherwise Latin-1, as the
  // Python package decodes it.
  const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
  function decodeText(bytes) {
    try {
      return strictUtf8.decode(bytes);
    } catch (_) {
      let text = "";
      for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
      return text;
    }
  }

  // Scratch memory of the module, freed however the call ends.
  function withMemory(size, use) {
    const address = Module._malloc(Math.max(size, 8));
    if (!address) throw new QorvelRunError(10, "no memory in the WebAssembly module for " + size + " bytes");
    try {
      return use(address);
    } finally {
      Module._free(address);
    }
  }

  // Mount points and how their paths are shown: "/host/3/x.zzn" is shown
  // as the path the user gave.
  let mounts = 0;
  const shownPrefixes = [];
  function shown(message) {
    // (No destructuring here: emscripten's minifier mangles it.)
    for (const pair of shownPrefixes) message = message.split(pair[0]).join(pair[1]);
    return message;
  }

  function errorFrom(address, status) {
    const message = UTF8ToString(address + 24).trim() || statusText(status);
    return new QorvelRunError(HEAP32[address >> 2] || status, shown(message), HEAP32[(address >> 2) + 1],
                              int64At(address + 8), int64At(address + 16));
  }

  function check(status) {
    if (status !== 0) throw new QorvelRunError(status, statusText(status));
  }

  // A call that fills a qorvel_run_error on failure.
  function reporting(call) {
    return withMemory(ERROR_SIZE, error => {
      const status = call(error);
      if (status !== 0) throw errorFrom(error, status);
      return status;
    });
  }

  // The selection struct, with its node and variable lists, for `use`.
  // selection: {nodes, variables (arrays of indices or null for all),
  //             first, count, stride (saved steps; stride 1 by default)}
  function withSelection(selection, use) {
    const nodes = selection.nodes || null;
    const variables = selection.variables || null;
    const nodeBytes = nodes ? 4 * nodes.length : 0;
    const variableBytes = variables ? 4 * variables.length : 0;
    return withMemory(SELECTION_SIZE + nodeBytes + variableBytes, address => {
      const nodeList = address + SELECTION_SIZE;
      const variableList = nodeList + nodeBytes;
      if (nodes) HEAP32.set(Int32Array.from(nodes), nodeList >> 2);
      if (variables) HEAP32.set(Int32Array.from(variables), variableList >> 2);
      const w = address >> 2;
      HEAP32[w] = nodes ? nodeList : 0;
      HEAP32[w + 1] = nodes ? nodes.length : 0;
      HEAP32[w + 2] = variables ? variables.length : 0;
      HEAP32[w + 3] = variables ? variableList : 0;
      const int64s = [selection.first || 0, selection.count || 0, selection.stride === undefined ? 1 : selection.stride];
      int64s.forEach((n, k) => { HEAP32[w + 4 + 2 * k] = low(n); HEAP32[w + 5 + 2 * k] = high(n); });
      return use(address);
    });
  }

  function selectedCounts(run, selection) {
    const info = run.describe();
    return {
      nodes: selection.nodes ? selection.nodes.length : info.nodeCount,
      variables: selection.variables ? selection.variables.length : info.variableCount,
      steps: selection.count || 0,
    };
  }

  // The fields of qorvel_run_statistics and qorvel_run_events, in the order of qorvel_run.h.
  const STAT_FIELDS = ["max", "maxStep", "min", "minStep", "mean", "volume", "volumePositive", "volumeNegative",
                       "covered", "durationAbove", "firstAbove", "events"];
  const EVENT_FIELDS = ["node", "variable", "start", "end", "duration", "peak", "peakStep", "volumeAbove"];

  // Thresholds of statistics and events: none, one per selected variable,
  // or one per selected series, as `use(kind, address, separation)` takes them.
  function withThresholds(options, counts, use) {
    const thresholds = (options && options.thresholds) || null;
    const separation = (options && options.separation) || 0;
    if (thresholds === null) return use(0, 0, separation);
    const kind = thresholds.length === counts.variables ? 1 : 2;
    if (kind === 2 && thresholds.length !== counts.nodes * counts.variables)
      throw new QorvelRunError(1, "give one threshold per selected variable, or one per selected node and variable");
    return withMemory(8 * thresholds.length, address => {
      HEAPF64.set(Float64Array.from(thresholds), address >> 3);
      return use(kind, address, separation);
    });
  }

  class Run {
    constructor(handle) { this.handle = handle; }

    close() {
      if (this.handle) Module._qorvel_run_close(this.handle);
      this.handle = 0;
    }

    live() {
      if (!this.handle) throw new QorvelRunError(1, "the run is closed");
      return this.handle;
    }

    describe() {
      return withMemory(INFO_SIZE, address => {
        check(Module._qorvel_run_describe(this.live(), address));
        const w = address >> 2;
        return {
          layout: HEAP32[w] === 1 ? "classic" : "combined",
          nodeCount: HEAP32[w + 1],
          variableCount: HEAP32[w + 2],
          labelLength: HEAP32[w + 3],
          timeStep: HEAPF32[w + 4],
          saveInterval: HEAPF32[w + 5],
          stepsPerSave: HEAP32[w + 6],
          firstStep: HEAP32[w + 7],
          lastStep: HEAP32[w + 8],
          generation: HEAP32[w + 9],
          announcedStepCount: int64At(address + 40),
          stepCount: int64At(address + 48),
          headerFileBytes: int64At(address + 56),
          resultsFileBytes: int64At(address + 64),
        };
      });
    }

    // One text by a getter of (run, [index,] buffer, size, length).
    textBytes(getter, index) {
      const args = index === undefined ? [] : [index];
      return withMemory(4, lengthAddress => {
        check(getter(this.live(), ...args, 0, 0, lengthAddress));
        const length = HEAP32[lengthAddress >> 2] >>> 0;
        return withMemory(length + 1, buffer => {
          check(getter(this.live(), ...args, buffer, length + 1, lengthAddress));
          return HEAPU8.slice(buffer, buffer + length);
        });
      });
    }

    title() { return decodeText(this.textBytes(Module._qorvel_run_title)); }

    // Every label (or name), exact: the block getter, and the per-index
    // getters when a NUL inside a text makes the block hold one text more.
    texts(blockGetter, oneGetter, count) {
      const block = this.textBytes((run, buffer, size, length) =>
        blockGetter(run, buffer, size, length));
      const texts = [];
      let start = 0;
      for (let i = 0; i < block.length; i++) {
        if (block[i] === 0) { texts.push(block.subarray(start, i)); start = i + 1; }
      }
      if (texts.length === count) return texts.map(decodeText);
      const exact = [];
      for (let i = 0; i < count; i++) exact.push(decodeText(this.textBytes(oneGetter, i)));
      return exact;
    }

    labels() {
      return this.texts(Module._qorvel_run_node_labels, Module._qorvel_run_node_label, this.describe().nodeCount);
    }

    variableNames() {
      return this.texts(Module._qorvel_run_variable_names, Module._qorvel_run_variable_name,
                        this.describe().variableCount);
    }

    path(file) {
      return shown(decodeText(this.textBytes((run, buffer, size, length) =>
        Module._qorvel_run_path(run, file === "results" ? 2 : 1, buffer, size, length))));
    }

    // Seconds from the start of the run of saved steps first .. first+count-1.
    stepTimes(first, count) {
      return withMemory(8 * count, address => {
        check(Module._qorvel_run_step_times(this.live(), low(first), high(first), low(count), high(count), address));
        return HEAPF64.slice(address >> 3, (address >> 3) + count);
      });
    }

    // The saved steps of [startHours, endHours]: {first, count}. rule "exact"
    // (default) or "legacy" (or the C value of a rule).
    timeWindow(startHours, endHours, rule) {
      return withMemory(16, address => {
        const code = rule === "legacy" ? 1 : rule === undefined || rule === "exact" ? 0 : rule;
        check(Module._qorvel_run_time_window(this.live(), startHours, endHours, code,
                                             address, address + 8));
        return { first: int64At(address), count: int64At(address + 8) };
      });
    }

    nearestStep(hours) {
      return withMemory(8, address => {
        check(Module._qorvel_run_nearest_step(this.live(), hours, address));
        return int64At(address);
      });
    }

    readWith(reader, selection) {
      const counts = selectedCounts(this, selection);
      const floats = counts.nodes * counts.variables * counts.steps;
      return withSelection(selection, address => withMemory(4 * floats, values => {
        reporting(error => reader(this.live(), address, values, floats, error));
        return HEAPF32.slice(values >> 2, (values >> 2) + floats);
      }));
    }

    // values[step][node][variable] of the selection, as a Float32Array.
    read(selection) { return this.readWith(Module._qorvel_run_read, selection); }

    // values[variable][step][node] of the selection, as a Float32Array.
    readPlanes(selection) { return this.readWith(Module._qorvel_run_read_planes, selection); }

    // Maxima, minima and the saved steps where each first occurs, per
    // selected node and variable ([node][variable]).
    envelope(selection) {
      const counts = selectedCounts(this, selection);
      const series = counts.nodes * counts.variables;
      return withSelection(selection, address => withMemory(24 * series, out => {
        const maxSteps = out, minSteps = out + 8 * series;
        const maxima = out + 16 * series, minima = out + 20 * series;
        reporting(error => Module._qorvel_run_envelope(this.live(), address, maxima, maxSteps, minima, minSteps,
                                                       error));
        const steps = at => Float64Array.from({ length: series }, (_, k) => int64At(at + 8 * k));
        return {
          max: HEAPF32.slice(maxima >> 2, (maxima >> 2) + series), maxStep: steps(maxSteps),
          min: HEAPF32.slice(minima >> 2, (minima >> 2) + series), minStep: steps(minSteps),
        };
      }));
    }

    // Statistics per selected node and variable (qorvel_run_statistics):
    // [{max, maxStep, min, minStep, mean, volume, volumePositive,
    // volumeNegative, covered, durationAbove, firstAbove, events}], C order
    // [node][variable]. options: {thresholds: one per selected variable, or
    // one per selected series; separation: seconds (default 0)}.
    statistics(selection, options) {
      const counts = selectedCounts(this, selection);
      const series = counts.nodes * counts.variables;
      const doubles = series * STAT_FIELDS.length;
      return withThresholds(options, counts, (kind, thresholds, separation) =>
        withSelection(selection, address => withMemory(8 * doubles, out => {
          reporting(error => Module._qorvel_run_statistics(this.live(), address, kind, thresholds, separation, out,
                                                           doubles, error));
          const values = HEAPF64.slice(out >> 3, (out >> 3) + doubles);
          return Array.from({ length: series }, (_, k) => {
            const one = {};
            STAT_FIELDS.forEach((name, f) => { one[name] = values[k * STAT_FIELDS.length + f]; });
            return one;
          });
        })));
    }

    // Every event above the thresholds (qorvel_run_events): [{node, variable,
    // start, end, duration, peak, peakStep, volumeAbove}], node and variable
    // being positions in the selection's lists. options as statistics.
    events(selection, options) {
      const counts = selectedCounts(this, selection);
      return withThresholds(options, counts, (kind, thresholds, separation) =>
        withSelection(selection, address => withMemory(8, countAddress => {
          const ask = (out, capacity) => withMemory(ERROR_SIZE, error => {
            const status = Module._qorvel_run_events(this.live(), address, kind, thresholds, separation, out,
                                                     low(capacity), high(capacity), countAddress, error);
            if (status !== 0 && status !== 12) throw errorFrom(error, status);
            return status;
          });
          if (ask(0, 0) === 0) return [];
          const count = int64At(countAddress);
          const doubles = count * EVENT_FIELDS.length;
          return withMemory(8 * doubles, out => {
            if (ask(out, count) !== 0) throw new QorvelRunError(12, statusText(12));
            const values = HEAPF64.slice(out >> 3, (out >> 3) + doubles);
            return Array.from({ length: int64At(countAddress) }, (_, k) => {
              const one = {};
              EVENT_FIELDS.forEach((name, f) => { one[name] = values[k * EVENT_FIELDS.length + f]; });
              return one;
            });
          });
        })));
    }

    // Look at the files again; the new count of whole saved steps.
    refresh() {
      return withMemory(8, count => {
        reporting(error => Module._qorvel_run_refresh(this.live(), count, error));
        return int64At(count);
      });
    }

    bytesRead() {
      // uint64 returned through the legalised export: the high word comes back by getTempRet0.
      const lowWord = Module._qorvel_run_bytes_read(this.live()) >>> 0;
      return (getTempRet0() >>> 0) * 4294967296 + lowWord;
    }
  }

  // Reads of File objects in a worker (WORKERFS) go through FileReaderSync,
  // whose every call costs far more than a system call (about 3 ms), and
  // which moves some 80 MB/s however large the call: one node over 100,000
  // steps of small records is the whole file read. So reads are served from
  // the files' 1 MiB chunks, the most recent CACHED_BYTES of them kept across
  // the open files (a bounded cache: a large file is never held whole), and
  // the chunks missing from a read are read in one call. A second node of
  // the same run then costs no read at all. Newer File objects (refresh of a
  // live file) are new nodes, whose chunks are their own.
  const CHUNK_BYTES = 1 << 20;
  const CACHED_BYTES = 96 << 20;
  const CHUNKS_PER_CALL = 32;   // well within the cache, so a call's chunks stay until used
  const chunks = new Map();   // "node id:chunk index" -> Uint8Array, least recent first
  let cachedBytes = 0, nodeIds = 0;
  function keep(key, chunk) {
    chunks.set(key, chunk);
    cachedBytes += chunk.length;
    while (cachedBytes > CACHED_BYTES) {
      const [oldest, dropped] = chunks.entries().next().value;
      chunks.delete(oldest);
      cachedBytes -= dropped.length;
    }
  }
  function cachedChunk(key) {
    const chunk = chunks.get(key);
    if (chunk) { chunks.delete(key); chunks.set(key, chunk); }   // most recent last
    return chunk;
  }
  if (typeof WORKERFS !== "undefined" && typeof FileReaderSync !== "undefined") {
    const direct = WORKERFS.stream_ops.read;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const node = stream.node;
      if (!(node.contents instanceof Blob)) return direct.call(this, stream, buffer, offset, length, position);
      const id = node.qorvelId || (node.qorvelId = ++nodeIds);
      const end = Math.min(position + length, node.size);
      let done = 0;
      for (let k = Math.floor(position / CHUNK_BYTES); position + done < end; ) {
        let chunk = cachedChunk(`${id}:${k}`);
        if (!chunk) {
          // This chunk and the next ones the read lacks, in one call.
          let last = k;
          while ((last + 1) * CHUNK_BYTES < end && last - k < CHUNKS_PER_CALL - 1 && !chunks.has(`${id}:${last + 1}`))
            last += 1;
          const from = k * CHUNK_BYTES, to = Math.min((last + 1) * CHUNK_BYTES, node.size);
          const read = new Uint8Array(new FileReaderSync().readAsArrayBuffer(node.contents.slice(from, to)));
          if (read.length < to - from) {   // the file is shorter than when it was opened
            const at = position + done;
            if (at < from + read.length) {
              const take = Math.min(from + read.length, end) - at;
              buffer.set(read.subarray(at - from, at - from + take), offset + done);
              done += take;
            }
            return done;
          }
          for (let j = k; j <= last; j++)
            keep(`${id}:${j}`, read.subarray((j - k) * CHUNK_BYTES, Math.min((j - k + 1) * CHUNK_BYTES, read.length)));
          chunk = chunks.get(`${id}:${k}`);
        }
        const at = position + done, start = k * CHUNK_BYTES;
        const take = Math.min(chunk.length - (at - start), end - at);
        if (take <= 0) break;
        buffer.set(chunk.subarray(at - start, at - start + take), offset + done);
        done += take;
        k += 1;
      }
      return done;
    };
  }

  // Opens the run at `path` inside the module's file system.
  function openInside(path) {
    const bytes = lengthBytesUTF8(path) + 1;
    return withMemory(bytes + 4, address => {
      stringToUTF8(path, address + 4, bytes);
      reporting(error => Module._qorvel_run_open(address + 4, address, error));
      return new Run(HEAP32[address >> 2]);
    });
  }

  // Node: the run at a path of the host's file system, read through NODEFS.
  // The file's folder is mounted (once), so a classic pair finds its partner.
  const nodeMounts = new Map();
  function openPath(hostPath) {
    const nodePath = require("path");
    const absolute = nodePath.resolve(hostPath);
    const folder = nodePath.dirname(absolute);
    let inside = nodeMounts.get(folder);
    if (inside === undefined) {
      inside = "/host" + (++mounts);
      FS.mkdirTree(inside);
      FS.mount(NODEFS, { root: folder }, inside);
      nodeMounts.set(folder, inside);
      shownPrefixes.push([inside + "/", folder + nodePath.sep]);
    }
    return openInside(inside + "/" + nodePath.basename(absolute));
  }

  // A browser worker: the run among `files` (File objects, dropped or picked
  // together), read in place through WORKERFS. `name` is the file to open
  // (the header file of a pair, or the combined file). Returns the Run and
  // the folder, which refresh can fill again with newer File objects.
  function openFiles(files, name) {
    const inside = "/files" + (++mounts);
    FS.mkdirTree(inside);
    FS.mount(WORKERFS, { files: Array.from(files) }, inside);
    shownPrefixes.push([inside + "/", ""]);
    const folder = { inside, files: Array.from(files) };
    try {
      return { run: openInside(inside + "/" + name), folder };
    } catch (error) {
      FS.unmount(inside);
      throw error;
    }
  }

  // Puts newer File objects (a file picked through the File System Access
  // API, read again) in place of a folder's files, so that the next refresh
  // of a run opened from it sees the files as they are now.
  function replaceFiles(folder, files) {
    FS.unmount(folder.inside);
    folder.files = Array.from(files);
    FS.mount(WORKERFS, { files: folder.files }, folder.inside);
  }

  Module.QorvelRunError = QorvelRunError;
  Module.Run = Run;
  Module.openPath = openPath;
  Module.openFiles = openFiles;
  Module.replaceFiles = replaceFiles;
  Module.statusText = statusText;
  Module.version = () => UTF8ToString(Module._qorvel_run_version());
  Module.decodeText = decodeText;
})();
