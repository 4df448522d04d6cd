// A chainage file in the page that reads runs itself: the CSV the command
// line's --chainage takes (columns node, chainage and optionally reach),
// read by the rules of the package's chainage reader, with its messages.
// Used by worker.js (a classic script: no exports, functions at top level).
/* exported readChainage, sectionOf, runPositions, csvRows, chainageText, chainageKey */

class ChainageProblem extends Error {}

// UTF-8 (a byte-order mark allowed), else Windows-1252, as the package reads it.
function chainageText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: false }).decode(bytes);
  } catch (_) {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

// Rows of a CSV text with their line numbers: quoted cells may hold commas,
// doubled quotes and line ends.
function csvRows(text) {
  const rows = [];
  let row = [], cell = "", quoted = false, line = 1, rowLine = 1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; } else if (c === '"') quoted = false;
      else { if (c === "\n") line++; cell += c; }
    } else if (c === '"') quoted = true;
    else if (c === ",") { row.push(cell); cell = ""; }
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(cell);
      rows.push([rowLine, row]);
      row = []; cell = ""; line++; rowLine = line;
    } else cell += c;
  }
  if (cell !== "" || row.length) { row.push(cell); rows.push([rowLine, row]); }
  return rows.filter(r => r[1].some(c => c.trim()));
}

function chainageKey(name) { return name.replace(/\s+$/, "").toLowerCase(); }

// {name, nodes, distances, reaches (or null), lines}; throws a ChainageProblem.
function readChainage(name, bytes) {
  const rows = csvRows(chainageText(bytes));
  if (!rows.length) throw new ChainageProblem(`${name}, line 1: the file is empty; it needs the columns node,chainage (and optionally reach)`);
  const [headingLine, heading] = rows[0];
  const keys = heading.map(c => c.trim().toLowerCase());
  const column = key => (keys.includes(key) ? keys.indexOf(key) : null);
  const nodeColumn = column("node"), chainageColumn = column("chainage"), reachColumn = column("reach");
  if (nodeColumn === null || chainageColumn === null)
    throw new ChainageProblem(`${name}, line ${headingLine}: the first line must name the columns node,chainage (and optionally reach), not '${heading.join(",")}'`);
  const width = Math.max(nodeColumn, chainageColumn, reachColumn === null ? 0 : reachColumn) + 1;
  const nodes = [], distances = [], reaches = [], lines = [], seen = new Map();
  for (const [line, row] of rows.slice(1)) {
    if (row.length < width) throw new ChainageProblem(`${name}, line ${line}: ${row.length} columns where the heading has ${heading.length}`);
    if (row.length > heading.length)
      throw new ChainageProblem(`${name}, line ${line}: ${row.length} columns where the heading has ${heading.length}; write decimals with a point (100.5) or quote a cell that holds a comma`);
    const node = row[nodeColumn].trim();
    if (!node) throw new ChainageProblem(`${name}, line ${line}: no node label`);
    const text = row[chainageColumn].trim();
    const distance = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text) ? Number(text) : NaN;
    if (!Number.isFinite(distance)) throw new ChainageProblem(`${name}, line ${line}: chainage '${text}' of node '${node}' is not a number`);
    const reach = reachColumn === null ? "" : row[reachColumn].trim();
    const key = `${chainageKey(node)}\u0000${reach}`;
    if (seen.has(key)) throw new ChainageProblem(`${name}, line ${line}: node '${node}' is named again (first on line ${seen.get(key)})`);
    seen.set(key, line);
    nodes.push(node); distances.push(distance); reaches.push(reach); lines.push(line);
  }
  return { name, nodes, distances, reaches: reachColumn === null ? null : reaches, lines };
}

class PlacingProblem extends Error {}

// The run's position of each node a file names (places: "line 4",
// "feature 2"), matched as everywhere in the package; the first node the
// run lacks, or that more than one of its nodes carries, throws a
// PlacingProblem naming the file and that place. The one rule for every
// file that places the run's nodes (chainage, network).
function runPositions(fileName, nodes, places, labels, runName) {
  const found = new Map();
  labels.forEach((label, p) => {
    const key = chainageKey(label);
    if (!found.has(key)) found.set(key, []);
    found.get(key).push(p);
  });
  return Int32Array.from(nodes, (node, k) => {
    const matches = found.get(chainageKey(node)) || [];
    const place = `${fileName}, ${places[k]}`;
    if (!matches.length) throw new PlacingProblem(`${place}: node '${node}' is not in ${runName}`);
    if (matches.length > 1) throw new PlacingProblem(`${place}: ${matches.length} nodes of ${runName} are called '${node}'`);
    return matches[0];
  });
}

// The long section of a run along a chainage: {positions, chainage, reaches
// [[reach, begin, end]], problem}; in node order with the problem said when
// the file names a node the run lacks or carries twice.
function sectionOf(chainage, labels, runName) {
  const plain = { positions: Int32Array.from(labels, (_, k) => k), chainage: null,
                  reaches: [["", 0, labels.length]], unnamed: [], problem: null };
  if (!chainage) return plain;
  let positions;
  try {
    positions = runPositions(chainage.name, chainage.nodes, chainage.lines.map(line => `line ${line}`), labels, runName);
  } catch (error) {
    return { ...plain, problem: error.message };
  }
  // By reach in order of first appearance, then by chainage; ties keep the file's order.
  const rank = new Map();
  (chainage.reaches || []).forEach(r => { if (!rank.has(r)) rank.set(r, rank.size); });
  const order = chainage.nodes.map((_, k) => k).sort((a, b) =>
    (chainage.reaches ? rank.get(chainage.reaches[a]) - rank.get(chainage.reaches[b]) : 0) ||
    chainage.distances[a] - chainage.distances[b] || a - b);
  const reachOf = k => (chainage.reaches ? chainage.reaches[k] : "");
  const slices = [];
  order.forEach((entry, k) => {
    const last = slices[slices.length - 1];
    if (last && last[0] === reachOf(entry)) last[2] = k + 1;
    else slices.push([reachOf(entry), k, k + 1]);
  });
  const named = new Set(chainage.nodes.map(chainageKey));
  return {
    positions: Int32Array.from(order, k => positions[k]),
    chainage: Float32Array.from(order, k => chainage.distances[k]),
    reaches: slices,
    unnamed: labels.filter(l => !named.has(chainageKey(l))),
    problem: null,
  };
}
