// A sortable table of many rows: only the first rows of the order are put in
// the page (a table of 20,000 rows would make every click slow); the filter
// and the download see them all.
import { json, local } from "../api.js";
import { element } from "./controls.js";

export const SHOWN_ROWS = 500;

// columns: [{ key, title, value(row) -> sortable, text(row) -> string, className?(row) }]
export function sortableTable({ columns, rows, sort, descending, onSort, onRow }) {
  const column = columns.find(c => c.key === sort) || columns[0];
  const sign = descending ? -1 : 1;
  const ordered = rows.slice().sort((a, b) => {
    const va = column.value(a), vb = column.value(b);
    const missingA = va === null || va === undefined || Number.isNaN(va);
    const missingB = vb === null || vb === undefined || Number.isNaN(vb);
    if (missingA || missingB) return missingA - missingB;      // no value goes last either way
    return (va < vb ? -1 : va > vb ? 1 : 0) * sign;
  });
  const head = element("tr", {}, ...columns.map(c => element("th", {
    textContent: c.title, dataset: { key: c.key },
    className: c.key === column.key ? `sorted${descending ? "" : " up"}` : "",
    onclick: () => onSort(c.key, c.key === column.key ? !descending : c.descendingFirst !== false),
  })));
  const body = element("tbody", {}, ...ordered.slice(0, SHOWN_ROWS).map(row => element("tr", {
    dataset: { key: row.key }, onclick: () => onRow(row),
  }, ...columns.map(c => element("td", { textContent: c.text(row), className: c.className ? c.className(row) : "" })))));
  return { table: element("table", { className: "data" }, element("thead", {}, head), body), ordered };
}

// A link that downloads a CSV the back end writes as the command line would
// (its columns, headings, units and times); hidden where the back end writes
// none (the page that reads runs itself).
export function downloadLink(path) {
  return element("a", { className: "button", textContent: "download CSV", name: "download", href: path,
                        download: "", hidden: Boolean(local) });
}

// A filter as the command line's -n pattern: plain text is a part of the label.
export function wildcardOf(text) {
  const pattern = text.trim();
  return !pattern || /[*?[]/.test(pattern) ? pattern : `*${pattern}*`;
}

// Filtering by label: plain text is a part of the label; with * ? [..] the
// server matches it, as the command line's -n does.
export async function labelFilter(text, run) {
  const pattern = text.trim();
  if (!pattern) return () => true;
  if (!/[*?[]/.test(pattern)) {
    const part = pattern.toLowerCase();
    return (label) => label.toLowerCase().includes(part);
  }
  const answer = await json(`api/runs/${run.index}/search?all=1&pattern=${encodeURIComponent(pattern)}`);
  const chosen = new Set(answer.positions);
  return (label, position) => chosen.has(position);
}
