// The viewer's questions answered in the browser: the run library's
// WebAssembly module (createQorvelRun, loaded before this script) reading
// the user's files in place through WORKERFS. The page sends the same
// addresses it would send the server ("api/runs/0/series?node=3&..."); this
// answers with the same JSON and frames, so the views have one code path.
//
// Messages in:  {id, open: [{name, files: [File], header: name of the file to open}],
//                   sides: [File] (files beside the runs: a chainage CSV placing the
//                   nodes along their reaches, a network file placing them on the map,
//                   a threshold CSV node,variable,threshold)}
//               {id, settings: {start, units, above, crs}}   the server's command-line options
//               {id, ask: "api/..."}
//               {id, look: [{run, files: [File]}]}   newer File objects of live runs
// Messages out: {id, answer} | {id, frame: {header, arrays}} | {id, error: {status, message}}
//               {event}  as the server's live channel sends them
/* global createQorvelRun, importScripts, readChainage, sectionOf, FileReaderSync, readNetwork, isNetworkCsv,
   planOf, readSettings, readThresholdFile, isThresholdCsv, unitsOf, levelsOf */
"use strict";

// Served as files, the module lies beside this script; the single-file
// page puts it in front of this script instead.
if (typeof createQorvelRun === "undefined")
  importScripts("qorvel_run.js", "../vendor/proj4/proj4.js", "chainage.js", "network.js", "settings.js");

const GROWING_SECONDS = 30;
const SEARCH_LIMIT = 200;
const LISTED = 50;

let module = null;
const runs = [];   // {index, name, run, folder, info, labels, names, section, rewrites, grewAt, replaced, trouble}
// The unit of a chainage file's distances: the command line's default.
const CHAINAGE_UNIT = "m";
let chainage = null;
// The Map view's network file as read, and its layout over the open runs
// ({frame, notes}), or null without one.
let network = null;
let plan = null;
// The form's start, units and thresholds (the server's --start, --units, --above,
// --above-file), and the network's CRS when its file names none (--crs).
let settings = { start: null, units: [], thresholds: [] };
let given = { start: "", units: "", above: "", crs: "" };
let thresholdFile = { name: null, entries: [] };

class Problem extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

const ready = createQorvelRun().then(m => { module = m; });

// -- opening ------------------------------------------------------------------
function take(entry) {
  const opened = module.openFiles(entry.files, entry.header);
  const run = opened.run;
  const served = { index: runs.length, name: entry.name, run, folder: opened.folder, rewrites: 0,
                   generation: 0, grewAt: null, replaced: null, trouble: null };
  describe(served);
  try {
    // Units and thresholds given before the run was opened must fit it too.
    served.units = unitsOf(settings.units, served.names, served.name);
    levelsOf(settings.thresholds, served.labels, served.names, 0, [], served.name);
  } catch (error) {
    run.close();
    throw error;
  }
  served.section = sectionOf(chainage, served.labels, served.name);
  runs.push(served);
  return served;
}

function describe(served) {
  served.info = served.run.describe();
  served.labels = served.run.labels();
  served.names = served.run.variableNames();
  const seconds = served.run.stepTimes(0, 2);
  served.firstSeconds = seconds[0];
  served.intervalSeconds = seconds[1] - seconds[0];
}

// -- the server's questions -----------------------------------------------------
function overview(served) {
  const info = served.info;
  return {
    index: served.index, name: served.name, path: served.name,
    header_path: served.run.path("header"), results_path: served.run.path("results"),
    title: served.run.title(), layout: info.layout, node_count: info.nodeCount,
    variables: served.names, units: served.units,
    time_step: info.timeStep, save_interval: info.saveInterval, steps_per_save: info.stepsPerSave,
    first_seconds: served.firstSeconds, interval_seconds: served.intervalSeconds, start: settings.start,
    step_count: info.stepCount, announced_step_count: info.announcedStepCount,
    growing: served.grewAt !== null && Date.now() / 1000 - served.grewAt < GROWING_SECONDS,
    generation: served.rewrites, replaced: served.replaced, trouble: served.trouble,
    section: { chainage: served.section.chainage !== null, unit: served.section.chainage ? CHAINAGE_UNIT : null,
               placed: served.section.positions.length, reaches: served.section.reaches.length,
               unnamed: served.section.unnamed.slice(0, 50), unnamed_count: served.section.unnamed.length,
               problem: served.section.problem },
  };
}

function usable(served) {
  if (served.replaced !== null) throw new Problem(410, `${served.name} now holds another run: ${served.replaced}`);
}

function finite(value) { return Number.isFinite(value) ? value : null; }

// Every step asked for: the page thins a long series to its chart's columns itself.
function series(served, node, variable, first, asked) {
  usable(served);
  const steps = served.info.stepCount;
  const count = Math.max(Math.min(asked ?? steps, steps - first), 0);
  const values = served.run.read({ nodes: [node], variables: [variable], first, count });
  // The whole series just read holds its peak: no second pass over the file.
  const peak = first === 0 && count === steps ? peakOf(values)
    : served.run.envelope({ nodes: [node], variables: [variable], first: 0, count: steps });
  return {
    header: { run: served.index, node, label: served.labels[node], variable, first, count, step_count: steps,
              generation: served.rewrites, max: finite(peak.max[0]), max_step: peak.maxStep[0],
              min: finite(peak.min[0]), min_step: peak.minStep[0], above: aboveOf(served, [node], variable, true) },
    arrays: { values },
  };
}

// Maximum and minimum of a series read from step 0 and where each first
// occurs, by the library's envelope rules: NaN is no value, -0 equals +0,
// the earliest step wins a tie.
function peakOf(values) {
  let max = NaN, min = NaN, maxStep = -1, minStep = -1;
  for (let k = 0; k < values.length; k++) {
    const v = values[k];
    if (v !== v) continue;
    if (maxStep < 0 || v > max) { max = v; maxStep = k; }
    if (minStep < 0 || v < min) { min = v; minStep = k; }
  }
  return { max: [max], maxStep: [maxStep], min: [min], minStep: [minStep] };
}

function section(served, variable, first, count, reach) {
  usable(served);
  count = Math.max(Math.min(count, served.info.stepCount - first), 0);
  let positions = served.section.positions;
  if (reach !== null) positions = positions.subarray(served.section.reaches[reach][1], served.section.reaches[reach][2]);
  const values = served.run.read({ nodes: Array.from(positions), variables: [variable], first, count });
  return {
    header: { run: served.index, variable, first, count, reach, node_count: positions.length,
              step_count: served.info.stepCount, generation: served.rewrites },
    arrays: { values },
  };
}

function sectionLayout(served) {
  const layout = served.section;
  const arrays = { positions: Int32Array.from(layout.positions) };
  if (layout.chainage) arrays.chainage = Float32Array.from(layout.chainage);
  return { header: { run: served.index, unit: layout.chainage ? CHAINAGE_UNIT : null, reaches: layout.reaches }, arrays };
}

function envelope(served, variable, order) {
  usable(served);
  const nodes = order === "section" ? Array.from(served.section.positions) : null;
  const e = served.run.envelope({ nodes, variables: [variable], first: 0, count: served.info.stepCount });
  return {
    header: { run: served.index, variable, step_count: served.info.stepCount, generation: served.rewrites, order },
    arrays: { max: e.max, max_step: Int32Array.from(e.maxStep), min: e.min, min_step: Int32Array.from(e.minStep),
              ...aboveOf(served, nodes, variable, false) },
  };
}

// Threshold, seconds above it, first time above (seconds) and events of the
// nodes' series (all nodes when null) of a variable over the whole saved run,
// by the statistics' rules: for one node the series header's "above", else
// the envelope's arrays; null (or none) when no threshold holds.
function aboveOf(served, nodes, variable, single) {
  const levels = levelsOf(settings.thresholds, served.labels, served.names, variable, nodes, served.name);
  if (levels === null || !served.info.stepCount) return single ? null : {};
  const table = served.run.statistics({ nodes, variables: [variable], first: 0, count: served.info.stepCount },
                                      { thresholds: Array.from(levels) });
  if (single) {
    const one = table[0];
    return { threshold: finite(levels[0]), duration_above: finite(one.durationAbove),
             first_above: finite(one.firstAbove), events: finite(one.events) };
  }
  return { threshold: Float32Array.from(levels), duration_above: Float32Array.from(table, s => s.durationAbove),
           first_above: Float32Array.from(table, s => s.firstAbove), events: Float32Array.from(table, s => s.events) };
}

// -- the map ---------------------------------------------------------------------------
function mapLayout() {
  if (plan === null) throw new Problem(404, "no map: open a network file (CSV node,x,y or GeoJSON) beside the runs");
  const { header, arrays } = plan.frame;
  // Each answer's arrays are handed over to the page: copies, so the layout stays.
  const copies = {};
  for (const [key, array] of Object.entries(arrays)) copies[key] = array.slice();
  return { header: structuredClone(header), arrays: copies };
}

function mapValues(served, variable, first, count) {
  mapLayout();
  usable(served);
  const positions = plan.frame.arrays[`positions_${served.index}`];
  count = Math.max(Math.min(count, served.info.stepCount - first), 0);
  const values = count ? served.run.read({ nodes: Array.from(positions), variables: [variable], first, count })
    : new Float32Array(0);
  return {
    header: { run: served.index, variable, first, count, node_count: positions.length,
              step_count: served.info.stepCount, generation: served.rewrites },
    arrays: { values },
  };
}

// The map's layout over every open run; a network that names a node a run
// lacks is refused in one line, as the server refuses it at start, and the
// one standing before it (if any still fits) stays.
function replan(refused, standing = null) {
  plan = null;
  if (network === null || !runs.length) return;
  try {
    plan = planOf({ ...network, crs: network.crs !== null ? network.crs : (given.crs.trim() || null) }, runs);
  } catch (error) {
    refused.push({ name: network.name, message: error.message });
    network = standing !== null && standing !== network ? standing : null;
    replan([], null);
  }
}

// The form's settings checked against every open run before any is used:
// a unit or threshold naming what a run lacks is one line, and nothing changes.
function applySettings(next, refused) {
  let parsed;
  try {
    parsed = readSettings(next, thresholdFile.entries);
    const units = runs.map(served => unitsOf(parsed.units, served.names, served.name));
    for (const served of runs) levelsOf(parsed.thresholds, served.labels, served.names, 0, [], served.name);
    settings = parsed;
    given = { ...given, ...next };
    runs.forEach((served, k) => { served.units = units[k]; });
    return true;
  } catch (error) {
    refused.push({ name: "settings", message: error.message });
    return false;
  }
}

// Files beside the runs, told apart by their kind and a CSV's first line.
function takeSide(file, refused) {
  const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
  const kind = file.name.includes(".") ? file.name.slice(file.name.lastIndexOf(".") + 1).toLowerCase() : "";
  try {
    if (kind !== "csv" || isNetworkCsv(bytes)) {
      network = readNetwork(file.name, bytes, null);
    } else if (isThresholdCsv(bytes)) {
      const before = thresholdFile;
      thresholdFile = { name: file.name, entries: readThresholdFile(file.name, bytes) };
      if (!applySettings(given, refused)) thresholdFile = before;
    } else {
      chainage = readChainage(file.name, bytes);
    }
  } catch (error) {
    if (kind === "csv" && !isNetworkCsv(bytes) && !isThresholdCsv(bytes)) chainage = null;
    refused.push({ name: file.name, message: error.message });
  }
}

// The labels and names are compared as the package compares them: trailing
// blanks and letter case aside.
function nameKey(name) { return name.replace(/\s+$/, "").toLowerCase(); }

// The command line's -n: a label equal to the pattern, else its wildcard matches.
function matching(names, pattern) {
  const key = nameKey(pattern);
  const equal = [];
  names.forEach((name, k) => { if (nameKey(name) === key) equal.push(k); });
  if (equal.length || !/[*?[]/.test(key)) return equal;
  let source = "";
  for (let i = 0; i < key.length; i++) {
    const c = key[i];
    if (c === "*") source += "[\\s\\S]*";
    else if (c === "?") source += "[\\s\\S]";
    else if (c === "[" && key.indexOf("]", i + 2) > i) {
      const end = key.indexOf("]", i + 2);
      let set = key.slice(i + 1, end).replace(/\\/g, "\\\\");
      if (set[0] === "!") set = "^" + set.slice(1);
      source += `[${set}]`;
      i = end;
    } else source += c.replace(/[.+^${}()|\\\]]/g, "\\$&");
  }
  const pattern_ = new RegExp(`^${source}$`);
  const found = [];
  names.forEach((name, k) => { if (pattern_.test(nameKey(name))) found.push(k); });
  return found;
}

function search(served, pattern, every) {
  const found = pattern ? matching(served.labels, pattern) : served.labels.map((_, k) => k);
  if (every) return { pattern, total: found.length, positions: found };
  return { pattern, total: found.length,
           nodes: found.slice(0, SEARCH_LIMIT).map(p => ({ position: p, label: served.labels[p] })) };
}

// Run B against run A over the nodes and saved times both hold: each
// node's maxima, their difference, and the signed b - a where |b - a| is
// largest.
function compare(a, b, variable) {
  usable(a); usable(b);
  const name = a.names[variable];
  const vb = b.names.findIndex(n => nameKey(n) === nameKey(name));
  if (vb < 0) throw new Problem(400, `run ${b.index} (${b.name}) has no variable '${name}'`);
  const inB = new Map();
  b.labels.forEach((label, p) => { if (!inB.has(nameKey(label))) inB.set(nameKey(label), p); });
  const keysA = new Set(a.labels.map(nameKey));
  const positionA = [], positionB = [], onlyA = [], onlyB = [];
  a.labels.forEach(label => { if (!inB.has(nameKey(label))) onlyA.push(label); });
  // Along run A's long section, the nodes B shares.
  a.section.positions.forEach(p => {
    const key = nameKey(a.labels[p]);
    if (inB.has(key)) { positionA.push(p); positionB.push(inB.get(key)); }
  });
  b.labels.forEach(label => { if (!keysA.has(nameKey(label))) onlyB.push(label); });
  const timesA = a.run.stepTimes(0, a.info.stepCount), timesB = b.run.stepTimes(0, b.info.stepCount);
  const stepOfB = new Map();
  timesB.forEach((s, k) => stepOfB.set(s, k));
  const stepsA = [], stepsB = [];
  timesA.forEach((s, k) => { if (stepOfB.has(s)) { stepsA.push(k); stepsB.push(stepOfB.get(s)); } });
  const n = positionA.length;
  const maxA = new Float64Array(n).fill(NaN), maxB = new Float64Array(n).fill(NaN);
  const largest = new Float64Array(n).fill(NaN);
  // Times as run A's saved steps (-1: none): the times compared are instants of both runs.
  const maxAStep = new Int32Array(n).fill(-1), maxBStep = new Int32Array(n).fill(-1);
  const largestStep = new Int32Array(n).fill(-1);
  const valuesA = n && stepsA.length ? a.run.read({ nodes: positionA, variables: [variable], first: 0,
                                                     count: a.info.stepCount }) : new Float32Array(0);
  const valuesB = n && stepsB.length ? b.run.read({ nodes: positionB, variables: [vb], first: 0,
                                                     count: b.info.stepCount }) : new Float32Array(0);
  for (let k = 0; k < stepsA.length; k++) {
    const rowA = stepsA[k] * n, rowB = stepsB[k] * n;
    for (let j = 0; j < n; j++) {
      const x = valuesA[rowA + j], y = valuesB[rowB + j];
      if (x > maxA[j] || (Number.isNaN(maxA[j]) && !Number.isNaN(x))) { maxA[j] = x; maxAStep[j] = stepsA[k]; }
      if (y > maxB[j] || (Number.isNaN(maxB[j]) && !Number.isNaN(y))) { maxB[j] = y; maxBStep[j] = stepsA[k]; }
      const gap = y - x;
      if (!Number.isNaN(gap) && (Number.isNaN(largest[j]) || Math.abs(gap) > Math.abs(largest[j]))) {
        largest[j] = gap;
        largestStep[j] = gap !== 0 ? stepsA[k] : -1;   // no difference has no time
      }
    }
  }
  return {
    header: { a: a.index, b: b.index, variable: name, variable_b: vb, only_a: onlyA.slice(0, LISTED),
              only_a_count: onlyA.length, only_b: onlyB.slice(0, LISTED), only_b_count: onlyB.length,
              common_times: stepsA.length },
    arrays: { position_a: Int32Array.from(positionA), position_b: Int32Array.from(positionB),
              max_a: Float32Array.from(maxA), max_b: Float32Array.from(maxB),
              max_b_minus_a: Float32Array.from(maxA, (x, j) => maxB[j] - x), largest_difference: Float32Array.from(largest),
              max_a_step: maxAStep, max_b_step: maxBStep, largest_difference_step: largestStep },
  };
}

// -- addresses ---------------------------------------------------------------------
function whole(query, key, fallback, minimum, maximum) {
  const text = query.get(key);
  if (text === null) {
    if (fallback === undefined) throw new Problem(400, `${key} is missing`);
    return fallback;
  }
  const value = Number(text);
  if (!Number.isInteger(value)) throw new Problem(400, `${key} must be a whole number, not '${text}'`);
  if ((minimum !== undefined && value < minimum) || (maximum !== undefined && value > maximum))
    throw new Problem(400, `${key} ${value} lies outside ${minimum} to ${maximum}`);
  return value;
}

function runAt(text) {
  const index = Number(text);
  if (!Number.isInteger(index) || index < 0 || index >= runs.length)
    throw new Problem(404, `no run '${text}': ${runs.length} runs are open`);
  return runs[index];
}

function position(query, key, names) {
  return whole(query, key, undefined, 0, names.length - 1);
}

function ask(address) {
  const [path, search_] = address.split("?");
  const query = new URLSearchParams(search_ || "");
  const parts = path.split("/");   // api, runs, 0, series
  if (path === "api/runs") return { answer: { runs: runs.map(overview), map: plan !== null } };
  if (path === "api/map") return { frame: mapLayout() };
  if (path === "api/compare") {
    const a = runAt(query.get("a")), b = runAt(query.get("b"));
    return { frame: compare(a, b, position(query, "variable", a.names)) };
  }
  if (parts[0] === "api" && parts[1] === "runs" && parts.length === 4) {
    const served = runAt(parts[2]);
    switch (parts[3]) {
      case "labels": return { answer: { run: served.index, labels: served.labels } };
      case "search": return { answer: search(served, query.get("pattern") || "", query.get("all") === "1") };
      case "series":
        return { frame: series(served, position(query, "node", served.labels),
                               position(query, "variable", served.names), whole(query, "first", 0, 0),
                               query.has("count") ? whole(query, "count", 0, 0) : undefined) };
      case "section": {
        const reach = query.has("reach") ? whole(query, "reach", undefined, 0, served.section.reaches.length - 1) : null;
        return { frame: section(served, position(query, "variable", served.names), whole(query, "first"),
                                whole(query, "count", 1, 1, 64), reach) };
      }
      case "section_layout": return { frame: sectionLayout(served) };
      case "map_values":
        return { frame: mapValues(served, position(query, "variable", served.names), whole(query, "first"),
                                  whole(query, "count", 1, 1, 64)) };
      case "envelope": {
        const order = query.get("order") || "file";
        if (order !== "file" && order !== "section") throw new Problem(400, "order is 'file' or 'section'");
        return { frame: envelope(served, position(query, "variable", served.names), order) };
      }
      default: break;
    }
  }
  throw new Problem(404, `no question ${path}`);
}

// -- live runs -------------------------------------------------------------------------
// Newer File objects of a run picked through the File System Access API:
// put in place and refreshed, with the events the server's channel sends.
// Values of a few nodes of the last step seen, to tell appended steps from a rewrite.
const SAMPLE_NODES = 64;
function lastStepSample(served, count) {
  if (count < 1) return null;
  const nodes = Array.from({ length: Math.min(SAMPLE_NODES, served.info.nodeCount) }, (_, k) => k);
  try {
    return new Uint8Array(served.run.read({ nodes, first: count - 1, count: 1 }).buffer);
  } catch (_) {
    return null;
  }
}

function sameBytes(a, b) {
  if (a === null || b === null || a.length !== b.length) return a === b;
  return a.every((x, k) => x === b[k]);
}

function look(served, files) {
  if (served.replaced !== null) return [];
  served.lastStep = lastStepSample(served, served.info.stepCount);
  const before = served.info.stepCount;
  const generation = served.info.generation;
  const events = [];
  try {
    module.replaceFiles(served.folder, files);
    served.run.refresh();
  } catch (error) {
    if (error.status === 13) {
      served.replaced = error.message;
      return [{ run: served.index, kind: "replaced", message: error.message }];
    }
    if (error.message !== served.trouble) {
      served.trouble = error.message;
      events.push({ run: served.index, kind: "trouble", message: error.message });
    }
    return events;
  }
  if (served.trouble !== null) {
    served.trouble = null;
    events.push({ run: served.index, kind: "trouble", message: null });
  }
  describe(served);
  const now = served.info.stepCount;
  // Newer File objects are other files to the library, so it reopens the
  // run on every look (its generation goes up): a rewrite is told from
  // appended steps by the steps seen before, which a rewrite changes.
  const reopened = served.info.generation !== generation;
  if (now < before || (reopened && !sameBytes(served.lastStep, lastStepSample(served, before)))) {
    served.rewrites += 1;
    events.push({ run: served.index, kind: "rewritten", step_count: now, generation: served.rewrites });
  } else if (now > before) {
    served.grewAt = Date.now() / 1000;
    events.push({ run: served.index, kind: "steps", from: before, to: now, generation: served.rewrites });
  }
  return events;
}

self.onmessage = async message => {
  const { id } = message.data;
  try {
    await ready;
    if (message.data.open) {
      // Each entry opens or is refused on its own: one line per refusal.
      const opened = [], refused = [];
      const standing = network;
      for (const file of message.data.sides || []) takeSide(file, refused);
      for (const entry of message.data.open) {
        try {
          opened.push(overview(take(entry)));
        } catch (error) {
          refused.push({ name: entry.header, message: error.message });
        }
      }
      replan(refused, standing);
      self.postMessage({ id, answer: { opened, refused, map: plan !== null,
                                       notes: plan ? plan.notes : [], thresholdFile: thresholdFile.name } });
    } else if (message.data.settings) {
      const refused = [];
      const crsChanged = (message.data.settings.crs || "") !== given.crs;
      if (applySettings(message.data.settings, refused) && crsChanged) replan(refused);
      self.postMessage({ id, answer: { refused, map: plan !== null, notes: plan ? plan.notes : [] } });
    } else if (message.data.look) {
      const events = [];
      for (const item of message.data.look) events.push(...look(runAt(item.run), item.files));
      self.postMessage({ id, answer: { events } });
    } else {
      const reply = ask(message.data.ask);
      const transfer = reply.frame ? Object.values(reply.frame.arrays).map(a => a.buffer) : [];
      self.postMessage({ id, ...reply }, transfer);
    }
  } catch (error) {
    self.postMessage({ id, error: { status: error.status || 500, message: error.message } });
  }
};
