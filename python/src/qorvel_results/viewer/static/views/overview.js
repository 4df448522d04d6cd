// The runs being served: what each one is, and how far it has got.
import { formatStep } from "../times.js";

function seconds(value) {
  return value >= 3600 ? `${value} s (${+(value / 3600).toFixed(6)} h)` : `${value} s`;
}

export function status(run) {
  if (run.rewriting) return ["gone", "being written afresh"];
  if (run.replaced) return ["gone", "the file now holds another run"];
  if (run.deleted) return ["gone", "file deleted"];
  if (run.trouble) return ["gone", "cannot be read just now"];
  if (run.growing) return ["growing", run.cut_short ? `still being written: ${run.cut_short}` : "still being written"];
  if (run.cut_short) return ["short", run.cut_short];
  return [null, null];
}

// The file as given, and the other of a classic pair by its name, whichever was given.
function filesOf(run) {
  if (run.results_path === run.header_path) return run.path;
  const name = path => path.split(/[\\/]/).pop();
  const other = [run.header_path, run.results_path].find(p => name(p) !== name(run.path));
  return other ? `${run.path} + ${name(other)}` : run.path;
}

function card(run, context) {
  const element = document.createElement("section");
  element.className = "card";
  element.dataset.run = run.index;
  const h = document.createElement("h2");
  h.textContent = `${run.index + 1}. ${run.name}`;
  const [kind, text] = status(run);
  if (kind) {
    const badge = document.createElement("span");
    badge.className = `badge ${kind}`;
    badge.textContent = text;
    h.append(badge);
  }
  const units = run.variables.map((v, i) => run.units[i] ? `${v} (${run.units[i]})` : v);
  const span = run.step_count
    ? `${formatStep(run, 0)} to ${formatStep(run, run.step_count - 1)}`
    : "none yet: no whole saved step in the file";
  const rows = [
    ["title", run.title],
    ["file", filesOf(run)],
    ["layout", run.layout === "classic" ? "classic: a header file and a results file" : "combined: one file"],
    ["nodes", run.node_count.toLocaleString("en")],
    ["variables", units.join(", ")],
    ["time step", seconds(run.time_step)],
    ["save interval", `${seconds(run.save_interval)}, every ${run.steps_per_save} time steps`],
    ["start", run.start ? run.start.replace("T", " ").replace(/:00$/, "") : "not given: times from the start of the run"],
    ["time span", span],
    ["saved steps", `${run.step_count.toLocaleString("en")} of ${run.announced_step_count.toLocaleString("en")} announced`],
  ];
  if (run.section.chainage) {
    rows.push(["chainage", `${run.section.placed.toLocaleString("en")} nodes placed (${run.section.unit}` +
      `${run.section.reaches > 1 ? `, ${run.section.reaches} reaches` : ""})` +
      (run.section.unnamed_count ? `; ${run.section.unnamed_count} not named by the file` : "")]);
  } else if (run.section.problem) {
    rows.push(["chainage", run.section.problem]);
  }
  const table = document.createElement("table");
  for (const [key, value] of rows) {
    const tr = table.insertRow();
    const th = document.createElement("th");
    th.textContent = key;
    tr.append(th);
    const td = tr.insertCell();
    td.textContent = value;
    td.className = key.replace(" ", "-");
    if (key === "file") td.title = run.header_path;
    if (key === "saved steps" && run.announced_step_count > 0) {
      const share = Math.min(1, run.step_count / run.announced_step_count);
      const bar = document.createElement("span");
      bar.className = "progress";
      bar.title = `${(100 * share).toFixed(1)} % of the announced steps`;
      bar.innerHTML = `<span style="width:${(100 * share).toFixed(2)}%"></span>`;
      td.append(bar);
    }
  }
  const links = document.createElement("p");
  links.className = "links";
  for (const [name, label, params] of [
    ["hydrograph", "hydrographs", { run: run.index }],
    ["section", "long section", { run: run.index }],
    ["peaks", "peak table", { run: run.index }],
    ...(context.runs.length > 1 ? [["compare", "compare with the next run",
      { a: run.index, b: (run.index + 1) % context.runs.length }]] : []),
  ]) {
    const a = document.createElement("a");
    a.href = `#/${name}?${new URLSearchParams(params)}`;
    a.textContent = label;
    links.append(a);
  }
  element.append(h, table, links);
  return element;
}

export async function mount(main, params, context) {
  const cards = document.createElement("div");
  cards.className = "cards";
  const draw = () => cards.replaceChildren(...context.runs.map(run => card(run, context)));
  draw();
  main.append(cards);
  // Keep "still being written" honest when steps stop coming.
  const timer = setInterval(async () => { await context.refreshRuns(); draw(); }, 5000);
  return { live: draw, unmount: () => clearInterval(timer) };
}
