// qorvel_run.mjs - the run-handle library for Node as an ES module: the
// WebAssembly module of qorvel_run.js (beside this file), loaded once.
//
//   import * as qorvel from "./qorvel_run.mjs";
//   const run = qorvel.open("model.zzl");
//   const info = run.describe();
//   const stage = run.read({ nodes: [0], variables: [1], first: 0, count: info.stepCount });
//   run.close();
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const createQorvelRun = require("./qorvel_run.js");
const module = await createQorvelRun();

export const { Run, QorvelRunError, statusText, decodeText } = module;

// Opens the run at a path (a classic pair by either file, or a combined file).
export function open(path) {
  return module.openPath(path);
}

export function version() {
  return module.version();
}
