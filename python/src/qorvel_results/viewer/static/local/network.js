// A network file in the page that reads runs itself: where each node lies,
// for the Map view. CSV (node,x,y and optionally reach, chainage) or GeoJSON
// points with optional lines, read by the rules of the package's network
// reader and with its messages; the nodes reprojected to longitude and
// latitude with proj4 where it knows the CRS, else left in plan on a plain
// plane, as the server does without a CRS.
// Used by worker.js (a classic script after chainage.js and proj4.js).
/* global csvRows, chainageText, chainageKey, runPositions, proj4 */
/* exported readNetwork, isNetworkCsv, planOf */

const UNKNOWN_CRS = "plan coordinates in an unknown CRS";
const LABEL_FIELD = "node";
// Nodes named in the one line about those the network does not place.
const SHOWN_UNPLACED = 5;
const CSV_COLUMNS = `${LABEL_FIELD},x,y (and optionally reach, chainage)`;

class NetworkProblem extends Error {}

// Python's repr of a text, as the package's messages show names.
function quoted(text) { return `'${String(text)}'`; }

// A number as Python's float() takes a cell or a JSON value; undefined where it raises.
function floatOf(value) {
  if (typeof value === "number") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return Number(text);
  if (/^[+-]?(inf|infinity|nan)$/i.test(text)) return NaN;   // not finite either way
  return undefined;
}

function fieldOf(names, wanted) {
  return names.find(name => String(name).trim().toLowerCase() === wanted) ?? null;
}

// A CSV file with x and y columns is a network; without them, a chainage file.
function isNetworkCsv(bytes) {
  const rows = csvRows(chainageText(bytes));
  if (!rows.length) return false;
  const heading = rows[0][1];
  return fieldOf(heading, "x") !== null && fieldOf(heading, "y") !== null;
}

class Entries {
  constructor(name) {
    Object.assign(this, { name, nodes: [], x: [], y: [], places: [], seen: new Map() });
  }

  fail(place, text) { return new NetworkProblem(`${this.name}, ${place}: ${text}`); }

  number(place, what, node, value) {
    const number = floatOf(value);
    if (number === undefined || !Number.isFinite(number)) {
      const shown = value === null || value === undefined ? "nothing" : typeof value === "string" ? quoted(value) : String(value);
      throw this.fail(place, `${what} ${shown} of node ${quoted(node)} is not a finite number`);
    }
    return number;
  }

  add(place, node, x, y) {
    const label = node === null || node === undefined ? "" : String(node).trim();
    if (!label) throw this.fail(place, "no node label");
    const key = chainageKey(label);
    if (this.seen.has(key)) throw this.fail(place, `node ${quoted(label)} is named again (first on ${this.seen.get(key)})`);
    this.seen.set(key, place);
    this.nodes.push(label);
    this.x.push(this.number(place, "x", label, x));
    this.y.push(this.number(place, "y", label, y));
    this.places.push(place);
  }
}

function readCsv(name, bytes) {
  const entries = new Entries(name);
  const rows = csvRows(chainageText(bytes));
  if (!rows.length) throw entries.fail("line 1", `the file is empty; it needs the columns ${CSV_COLUMNS}`);
  const [headingLine, heading] = rows[0];
  const column = key => { const found = fieldOf(heading, key); return found === null ? null : heading.indexOf(found); };
  const node = column(LABEL_FIELD), x = column("x"), y = column("y");
  if (node === null || x === null || y === null)
    throw entries.fail(`line ${headingLine}`, `the first line must name the columns ${CSV_COLUMNS}, not ${quoted(heading.join(","))}`);
  const width = Math.max(node, x, y, column("reach") ?? 0, column("chainage") ?? 0) + 1;
  for (const [line, row] of rows.slice(1)) {
    if (row.length < width) throw entries.fail(`line ${line}`, `${row.length} columns where the heading has ${heading.length}`);
    entries.add(`line ${line}`, row[node], row[x], row[y]);
  }
  return { entries, links: [], crs: null };
}

function vertices(entries, place, part) {
  let pairs;
  try {
    if (!Array.isArray(part)) throw new TypeError();
    pairs = part.map(c => [floatOf(c[0]), floatOf(c[1])]);
  } catch (_) {
    pairs = [[undefined, undefined]];
  }
  if (pairs.some(([a, b]) => a === undefined || b === undefined))
    throw entries.fail(place, "a line whose vertices are not pairs of numbers");
  if (pairs.length < 2 || pairs.some(([a, b]) => !Number.isFinite(a) || !Number.isFinite(b)))
    throw entries.fail(place, "a line needs two or more vertices of finite numbers");
  return pairs;
}

function readGeojson(name, bytes) {
  const entries = new Entries(name);
  let document;
  try {
    document = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes).replace(/^\uFEFF/, ""));
  } catch (error) {
    throw new NetworkProblem(`${name}: not GeoJSON (${error.message})`);
  }
  if (!document || typeof document !== "object" || !["FeatureCollection", "Feature"].includes(document.type))
    throw new NetworkProblem(`${name}: not a GeoJSON FeatureCollection`);
  const features = document.type === "FeatureCollection" ? document.features : [document];
  if (!Array.isArray(features)) throw new NetworkProblem(`${name}: its "features" is not a list`);
  const points = [], links = [];
  features.forEach((feature, k) => {
    const place = `feature ${k + 1}`;
    const geometry = feature && typeof feature === "object" ? feature.geometry : null;
    const kind = geometry && typeof geometry === "object" ? geometry.type : null;
    const properties = (feature && feature.properties) || {};
    if (kind === "Point") points.push([place, properties, geometry.coordinates || []]);
    else if (kind === "LineString" || kind === "MultiLineString") {
      const parts = kind === "LineString" ? [geometry.coordinates] : Array.from(geometry.coordinates || []);
      for (const part of parts) links.push(vertices(entries, place, part));
    } else {
      throw entries.fail(place, `a ${kind || "feature without geometry"}; a network holds points (nodes) and lines (links) only`);
    }
  });
  const names = [...new Set(points.flatMap(([, properties]) => Object.keys(properties)))].sort();
  const label = fieldOf(names, LABEL_FIELD);
  if (points.length && label === null)
    throw new NetworkProblem(`${name}: no field ${quoted(LABEL_FIELD)} among the points' fields (${names.join(", ") || "none"}); ` +
                             "name it with the label field");
  for (const [place, properties, coordinates] of points) {
    const pair = Array.from(coordinates).slice(0, 2).concat([null, null]);
    entries.add(place, properties[label], pair[0], pair[1]);
  }
  const member = document.crs;
  const crs = member && typeof member === "object" && member.properties ? member.properties.name ?? null : null;
  // GeoJSON without a crs member is longitude and latitude by definition.
  return { entries, links, crs: crs === null ? "OGC:CRS84" : crs };
}

// {name, nodes, x, y, places, crs (text or null), links: [[[x, y], ...]]}; throws a NetworkProblem.
// crs: the CRS the user gave for a file that has none.
function readNetwork(name, bytes, crs) {
  const suffix = name.includes(".") ? name.slice(name.lastIndexOf(".")).toLowerCase() : "";
  let read;
  if (suffix === ".csv") read = readCsv(name, bytes);
  else if (suffix === ".geojson" || suffix === ".json") read = readGeojson(name, bytes);
  else if (suffix === ".gpkg")
    throw new NetworkProblem(`${name}: a GeoPackage cannot be read in this page; save the network as CSV (node,x,y) or GeoJSON`);
  else throw new NetworkProblem(`${name}: cannot tell a network file from ${quoted(suffix || "no suffix")}; give a .csv or .geojson file`);
  const { entries, links } = read;
  if (!entries.nodes.length) throw new NetworkProblem(`${name}: places no node`);
  return { name, nodes: entries.nodes, x: entries.x, y: entries.y, places: entries.places,
           crs: read.crs !== null ? read.crs : (crs || null), links };
}

// -- the CRS ----------------------------------------------------------------------------
// EPSG:NNNN from the ways files write it (urn:ogc:def:crs:EPSG::27700, EPSG:27700).
function crsName(text) {
  const epsg = /(?:^|[:/])EPSG(?::[\d.]*)?:{1,2}(\d+)$/i.exec(text.trim());
  if (epsg) return `EPSG:${epsg[1]}`;
  if (/CRS:?84$/i.test(text.trim())) return "OGC:CRS84";
  return text.trim();
}

// proj4 knows a handful of EPSG codes by name; the UTM zones on WGS 84 and
// ETRS89 follow from their number, so they are defined here.
function projection(name) {
  if (name === "OGC:CRS84") return "EPSG:4326";
  const code = /^EPSG:(\d+)$/.exec(name);
  if (code) {
    const n = Number(code[1]);
    if (n > 32600 && n <= 32660) return `+proj=utm +zone=${n - 32600} +datum=WGS84 +units=m +no_defs`;
    if (n > 32700 && n <= 32760) return `+proj=utm +zone=${n - 32700} +south +datum=WGS84 +units=m +no_defs`;
    if (n >= 25828 && n <= 25838) return `+proj=utm +zone=${n - 25800} +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs`;
  }
  if (proj4.defs(name)) return name;
  // Else only PROJ or WKT text: proj4 takes any other name for WKT and fails later.
  if (!/^\s*(\+proj=|[A-Z_]+\s*\[)/i.test(name)) return null;
  try {
    proj4(name, "EPSG:4326", [0, 0]);   // WKT or PROJ text proj4 can read
    return name;
  } catch (_) {
    return null;
  }
}

// The Map view's layout (the server's api/map frame) of a network over the
// runs: {frame, notes}; throws a NetworkProblem when it names a node a run
// lacks or carries twice, as the server refuses such a file at start.
function planOf(network, runs) {
  const named = new Set(network.nodes.map(chainageKey));
  const notes = [], unplaced = [], positions = {};
  runs.forEach((served, index) => {
    positions[`positions_${index}`] = runPositions(network.name, network.nodes, network.places, served.labels, served.name);
    const left = served.labels.filter(label => !named.has(chainageKey(label)));
    unplaced.push(left.length);
    if (left.length) {
      const more = left.length > SHOWN_UNPLACED ? ` and ${left.length - SHOWN_UNPLACED} more` : "";
      notes.push(`${left.length} node${left.length !== 1 ? "s" : ""} of ${served.name} ${left.length !== 1 ? "have" : "has"} ` +
                 `no position in ${network.name} and ${left.length !== 1 ? "are" : "is"} not on the map: ` +
                 `${left.slice(0, SHOWN_UNPLACED).join(", ")}${more}`);
    }
  });
  const name = network.crs === null ? null : crsName(network.crs);
  const known = name === null ? null : projection(name);
  const drawn = (xs, ys) => {
    if (known === null) return [Float64Array.from(xs), Float64Array.from(ys)];
    const lon = new Float64Array(xs.length), lat = new Float64Array(xs.length);
    const to = proj4(known, "EPSG:4326");
    for (let k = 0; k < xs.length; k++) {
      let p;
      try { p = to.forward([xs[k], ys[k]]); } catch (_) { p = [NaN, NaN]; }
      if (!Number.isFinite(p[0]) || !Number.isFinite(p[1]))
        throw new NetworkProblem(`${network.name}: (${xs[k]}, ${ys[k]}) lies outside where ${name} reaches longitude and latitude`);
      lon[k] = p[0]; lat[k] = p[1];
    }
    return [lon, lat];
  };
  const [x, y] = drawn(network.x, network.y);
  const lines = network.links.map(part => drawn(part.map(v => v[0]), part.map(v => v[1])));
  const mean = a => a.reduce((s, v) => s + v, 0) / Math.max(a.length, 1);
  const x0 = mean(x), y0 = mean(y);
  if (name !== null && known === null) notes.push(`${network.name}: ${name} is not a CRS this page knows: the nodes are drawn in plan`);
  const starts = [0];
  for (const [lx] of lines) starts.push(starts[starts.length - 1] + lx.length);
  const crsShown = name === null ? UNKNOWN_CRS : known === null ? `${name} (not known to this page)` : name;
  return {
    notes,
    frame: {
      header: { crs: crsShown, geographic: known !== null, origin: [x0, y0], count: x.length, lines: lines.length,
                tiles: null, file: network.name, unplaced },
      arrays: { x: Float32Array.from(x, v => v - x0), y: Float32Array.from(y, v => v - y0), ...positions,
                line_x: Float32Array.from(lines.flatMap(([lx]) => Array.from(lx, v => v - x0))),
                line_y: Float32Array.from(lines.flatMap(([, ly]) => Array.from(ly, v => v - y0))),
                line_start: Int32Array.from(starts) },
    },
  };
}
