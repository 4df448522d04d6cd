// Talking to the viewer's back end: JSON descriptions and binary frames of
// values. The back end is the server, or, in the page that reads runs
// itself (marked by <meta name="qorvel-backend" content="local">), the run
// library in a worker answering the same addresses (local/backend.js).
import { LocalBackend } from "./local/backend.js";

export class RequestError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

const mark = document.querySelector('meta[name="qorvel-backend"]');
export const local = mark && mark.content === "local" ? new LocalBackend(RequestError) : null;

async function checked(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) {
    let message = `${response.status} ${response.statusText}`;
    try { message = (await response.json()).error || message; } catch (_) { /* not JSON */ }
    throw new RequestError(response.status, message);
  }
  return response;
}

export async function json(path) {
  if (local) return local.json(path);
  return (await checked(path)).json();
}

// A frame: uint32 header length, JSON header, then the arrays it lists.
export async function frame(path) {
  if (local) return local.frame(path);
  const buffer = await (await checked(path)).arrayBuffer();
  const length = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const arrays = {};
  let offset = 4 + length;
  for (const item of header.arrays) {
    const Type = item.type === "f32" ? Float32Array : Int32Array;
    arrays[item.name] = new Type(buffer, offset, item.length);
    offset += 4 * item.length;
  }
  return { header, arrays };
}

export function query(params) {
  return new URLSearchParams(params).toString();
}

// Labels are fetched once per run and generation, as every view shows them: a
// label the run gives to more than one node (letter case and trailing blanks
// aside, as the package compares them) carries the node's position from 1,
// "RIV1 (node 4)", as the command line's tables give it.
const labelCache = new Map();
export async function labels(run) {
  const key = `${run.index}/${run.generation}`;
  if (!labelCache.has(key)) labelCache.set(key, json(`api/runs/${run.index}/labels`).then(r => toldApart(r.labels)));
  return labelCache.get(key);
}

function toldApart(names) {
  const keyOf = name => name.trimEnd().toLowerCase();
  const uses = new Map();
  for (const name of names) uses.set(keyOf(name), (uses.get(keyOf(name)) || 0) + 1);
  return names.map((name, p) => uses.get(keyOf(name)) > 1 ? `${name} (node ${p + 1})` : name);
}
