// What the server viewer takes on its command line (--start, --units,
// --above, --above-file), given in the page's form instead: read by the
// package's rules and with its messages, and applied to each run.
// Used by worker.js (a classic script after chainage.js; matching() is worker.js's).
/* global csvRows, chainageText, matching */
/* exported readSettings, readThresholdFile, isThresholdCsv, unitsOf, levelsOf */

const THRESHOLD_COLUMNS = ["node", "variable", "threshold"];

class SettingProblem extends Error {}

function shownText(text) { return `'${text}'`; }

function levelText(text, where) {
  const trimmed = text.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(trimmed)) {
    if (/^[+-]?(inf(inity)?|nan)$/i.test(trimmed)) throw new SettingProblem(`${where}: the threshold ${shownText(trimmed)} is not a finite number`);
    throw new SettingProblem(`${where}: the threshold ${shownText(trimmed)} is not a number`);
  }
  const value = Number(trimmed);
  if (!Number.isFinite(value)) throw new SettingProblem(`${where}: the threshold ${shownText(trimmed)} is not a finite number`);
  return value;
}

// --start: an ISO date and time, shown as the server shows it (2024-05-01T06:00:00).
function startOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?)?$/.exec(text.trim());
  const wrong = new SettingProblem(`start ${shownText(text.trim())} is not a date and time: write it as 2024-05-01T06:00`);
  if (!m) throw wrong;
  const [year, month, day, hour, minute, second] = [1, 2, 3, 4, 5, 6].map(k => Number(m[k] || 0));
  const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day || hour > 23 || minute > 59 || second > 59) throw wrong;
  const two = n => String(n).padStart(2, "0");
  return `${m[1]}-${m[2]}-${m[3]}T${two(hour)}:${two(minute)}:${two(second)}${m[7] ? m[7].padEnd(7, "0") : ""}`;
}

// One NAME=UNIT per line or comma; the name is everything before the first "=".
function unitEntries(text) {
  return text.split(/[\n,]/).map(s => s.trim()).filter(Boolean).map(item => {
    const at = item.indexOf("=");
    const name = at < 0 ? "" : item.slice(0, at).trim(), unit = at < 0 ? "" : item.slice(at + 1).trim();
    if (!name || !unit) throw new SettingProblem(`units: ${shownText(item)} is not NAME=UNIT (for example Stage=m)`);
    return [name, unit];
  });
}

// --above: LEVEL (every variable) or VARIABLE=LEVEL, one per line or comma.
function aboveEntries(text) {
  return text.split(/[\n,]/).map(s => s.trim()).filter(Boolean).map(item => {
    const where = `above ${shownText(item)}`;
    const at = item.lastIndexOf("=");
    if (at < 0) return { node: null, variable: null, level: levelText(item, where), where };
    if (!item.slice(0, at).trim()) throw new SettingProblem(`${where}: no variable before '='; write VARIABLE=LEVEL or LEVEL`);
    return { node: null, variable: item.slice(0, at), level: levelText(item.slice(at + 1), where), where };
  });
}

function isThresholdCsv(bytes) {
  const rows = csvRows(chainageText(bytes));
  if (!rows.length) return false;
  const keys = rows[0][1].map(c => c.trim().toLowerCase());
  return keys.includes("variable") && keys.includes("threshold");
}

// A threshold file: CSV node,variable,threshold (an empty node holds for every node).
function readThresholdFile(name, bytes) {
  const rows = csvRows(chainageText(bytes));
  if (!rows.length) throw new SettingProblem(`${name}, line 1: the file is empty; it needs the columns ${THRESHOLD_COLUMNS.join(",")}`);
  const [headingLine, heading] = rows[0];
  const keys = heading.map(c => c.trim().toLowerCase());
  const missing = THRESHOLD_COLUMNS.filter(c => !keys.includes(c));
  if (missing.length)
    throw new SettingProblem(`${name}, line ${headingLine}: no column ${missing.join(", ")}; the first line must name the columns ` +
                             `${THRESHOLD_COLUMNS.join(",")}, not ${shownText(heading.join(","))}`);
  const [node, variable, level] = THRESHOLD_COLUMNS.map(c => keys.indexOf(c));
  return rows.slice(1).map(([line, row]) => {
    const where = `${name}, line ${line}`;
    if (row.length !== heading.length) throw new SettingProblem(`${where}: ${row.length} columns where the heading has ${heading.length}`);
    if (!row[variable].trim()) throw new SettingProblem(`${where}: no variable`);
    return { node: row[node].trim() || null, variable: row[variable].trim(), level: levelText(row[level], where), where };
  });
}

// {start, units: [[name, unit]], thresholds: [entries]} from the form's texts;
// the threshold file's entries come first, then the typed ones, as the command line takes them.
function readSettings(given, fileEntries) {
  return {
    start: given.start && given.start.trim() ? startOf(given.start) : null,
    units: unitEntries(given.units || ""),
    thresholds: fileEntries.concat(aboveEntries(given.above || "")),
  };
}

function some(names) {
  const listed = names.slice(0, 8).map(n => n.replace(/\s+$/, "")).join(", ");
  return listed + (names.length > 8 ? ` and ${names.length - 8} more` : "");
}

function selected(names, text, kind, runName) {
  const found = matching(names, text);
  if (found.length) return found;
  const verb = /[*?[]/.test(text) ? "matches" : "is called";
  throw new SettingProblem(`${runName}: no ${kind} ${verb} ${shownText(text)} (the run has ${names.length} ${kind}s)`);
}

// The unit of each variable of a run (null where none): the last entry naming one counts.
function unitsOf(entries, names, runName) {
  const units = names.map(() => null);
  for (const [name, unit] of entries) {
    const found = matching(names, name);
    if (!found.length)
      throw new SettingProblem(`${runName}: a unit is given for ${shownText(name)}, which names no variable (the variables are ${some(names)})`);
    for (const v of found) units[v] = unit;
  }
  return units;
}

// Each node's threshold for one variable (NaN where none holds), nodes given
// by position (all of them when null); the last entry naming a series counts.
// null when no threshold holds for the variable.
function levelsOf(entries, labels, names, variable, nodes, runName) {
  const count = nodes === null ? labels.length : nodes.length;
  const levels = new Float64Array(count).fill(NaN);
  const placeOf = new Map();
  (nodes === null ? labels.map((_, k) => k) : Array.from(nodes)).forEach((p, k) => {
    if (!placeOf.has(p)) placeOf.set(p, []);
    placeOf.get(p).push(k);
  });
  let any = false;
  for (const entry of entries) {
    const wrap = f => { try { return f(); } catch (error) { throw new SettingProblem(`${entry.where}: ${error.message}`); } };
    if (entry.variable !== null && !wrap(() => selected(names, entry.variable, "variable", runName)).includes(variable)) continue;
    if (entry.node === null) { levels.fill(entry.level); any = true; continue; }
    for (const p of wrap(() => selected(labels, entry.node, "node", runName)))
      for (const k of placeOf.get(p) || []) { levels[k] = entry.level; any = true; }
  }
  return any ? levels : null;
}
