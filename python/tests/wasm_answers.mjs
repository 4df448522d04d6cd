// The WebAssembly module's answers to a list of questions about runs, as
// JSON on stdout, for test_wasm_module.py to hold against the native
// library's. Values travel as base64 of their float32 bytes, so NaN and -0
// come through bit for bit.
//   node wasm_answers.mjs MODULE_DIR < questions.json
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { join } from "node:path";

const qorvel = await import(pathToFileURL(join(process.argv[2], "qorvel_run.mjs")).href);
const questions = JSON.parse(readFileSync(0, "utf8"));

const bytes = array => Buffer.from(array.buffer, array.byteOffset, array.byteLength).toString("base64");

// A call's answer, or the library's refusal.
function attempt(call) {
  try {
    return { ok: call() };
  } catch (error) {
    if (!(error instanceof qorvel.QorvelRunError)) throw error;
    return { status: error.status, message: error.message, savedStep: error.savedStep, record: error.record };
  }
}

// JSON has no NaN: test_wasm_module.py sends it as the string "NaN".
const number = x => (x === "NaN" ? NaN : x);

// Records of doubles as base64 of their float64 bytes, field after field.
const fields = records => bytes(Float64Array.from(records.flatMap(one => Object.values(one))));

function thresholdsOf(run, selection) {
  const variables = selection.variables ? selection.variables.length : run.describe().variableCount;
  return { thresholds: new Array(variables).fill(0), separation: 600 };
}

function answer(question) {
  const opened = attempt(() => qorvel.open(question.path));
  if (!opened.ok) return { open: opened };
  const run = opened.ok;
  try {
    const info = run.describe();
    return {
      info,
      title: run.title(),
      labels: run.labels(),
      names: run.variableNames(),
      paths: [run.path("header"), run.path("results")],
      times: question.times.map(i => run.stepTimes(i, 1)[0]),
      windows: question.windows.map(w => attempt(() => run.timeWindow(number(w[0]), number(w[1]), w[2]))),
      nearest: question.nearest.map(h => attempt(() => run.nearestStep(number(h)))),
      reads: question.reads.map(s => attempt(() => bytes(run.read(s)))),
      planes: question.reads.map(s => attempt(() => bytes(run.readPlanes(s)))),
      envelopes: question.reads.map(s => attempt(() => {
        const e = run.envelope(s);
        return { max: bytes(e.max), maxStep: Array.from(e.maxStep), min: bytes(e.min), minStep: Array.from(e.minStep) };
      })),
      // Statistics and events with a threshold of 0 for every selected
      // variable, spans closer than 10 minutes merged.
      statistics: question.reads.map(s => attempt(() => fields(run.statistics(s, thresholdsOf(run, s))))),
      events: question.reads.map(s => attempt(() => fields(run.events(s, thresholdsOf(run, s))))),
      refresh: attempt(() => run.refresh()),
    };
  } finally {
    run.close();
  }
}

process.stdout.write(JSON.stringify(questions.map(answer)));
