// Talking to the viewer's server: JSON descriptions and binary frames of values.

export class RequestError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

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
  return (await checked(path)).json();
}

// A frame: uint32 header length, JSON header, then the arrays it lists.
export async function frame(path) {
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

// Labels are fetched once per run and generation.
const labelCache = new Map();
export async function labels(run) {
  const key = `${run.index}/${run.generation}`;
  if (!labelCache.has(key)) labelCache.set(key, json(`api/runs/${run.index}/labels`).then(r => r.labels));
  return labelCache.get(key);
}
