// The peak table: maximum and minimum of every node with their times.
import { frame, labels } from "../api.js";
import { formatDuration, formatSeconds, formatStep, shownValue } from "../times.js";
import { element, intParam, runChoice, variableChoice } from "./controls.js";
import { downloadLink, labelFilter, sortableTable, SHOWN_ROWS, wildcardOf } from "./table.js";

export async function mount(main, params, context) {
  const runs = context.runs;
  const runIndex = intParam(params, "run", 0, runs.length);
  let run = runs[runIndex];
  const variable = intParam(params, "variable", Math.max(0, run.variables.findIndex(v => /stage|level/i.test(v))),
                            run.variables.length);
  let sort = params.get("sort") || "max";
  let descending = params.get("dir") !== "up";
  let filter = params.get("filter") || "";
  const names = await labels(run);
  let rows = [];

  const remember = () => context.setParams({ run: runIndex, variable, sort, dir: descending ? "down" : "up",
                                             ...(filter ? { filter } : {}) });
  const reopen = changes => context.open("peaks", { run: runIndex, variable, sort, dir: descending ? "down" : "up", filter, ...changes });

  const filterBox = element("input", { type: "search", name: "filter", value: filter,
    placeholder: "part of a label, or BR*", title: "plain text matches part of a label; * ? [..] as on the command line" });
  const count = element("span", { className: "note" });
  // The nodes kept, as envelope -n PATTERN -v VARIABLE -o FILE.csv writes them, built by the server.
  const save = downloadLink("");
  const saveFor = text => {
    const pattern = wildcardOf(text);
    save.href = `api/runs/${runIndex}/envelope.csv?variable=${variable}` +
      (pattern ? `&pattern=${encodeURIComponent(pattern)}` : "");
  };
  saveFor(filter);
  const unit = run.units[variable] ? ` (${run.units[variable]})` : "";
  main.append(element("div", { className: "controls" },
    runs.length > 1 ? runChoice(context, runIndex, r => reopen({ run: r, variable: 0 })) : null,
    variableChoice(run, variable, v => reopen({ variable: v })),
    element("label", {}, "filter", filterBox), save, count));
  const holder = element("div");
  main.append(holder);

  const columns = [
    { key: "node", title: "node", value: r => r.label.toLowerCase(), text: r => r.label, descendingFirst: false },
    { key: "max", title: `max${unit}`, value: r => r.max, text: r => shownValue(r.max) },
    { key: "time_of_max", title: "time of max", value: r => r.maxStep < 0 ? null : r.maxStep, text: r => formatStep(run, r.maxStep), descendingFirst: false },
    { key: "min", title: `min${unit}`, value: r => r.min, text: r => shownValue(r.min), descendingFirst: false },
    { key: "time_of_min", title: "time of min", value: r => r.minStep < 0 ? null : r.minStep, text: r => formatStep(run, r.minStep), descendingFirst: false },
  ];

  // With a threshold: its level, the time above it, the first time above and the events.
  const aboveColumns = [
    { key: "threshold", title: `threshold${unit}`, value: r => r.threshold, text: r => shownValue(r.threshold) },
    { key: "duration_above", title: "duration above", value: r => r.durationAbove, text: r => formatDuration(r.durationAbove) },
    { key: "first_above", title: "first above", value: r => r.firstAbove, text: r => formatSeconds(run, r.firstAbove), descendingFirst: false },
    { key: "events", title: "events", value: r => r.events, text: r => (Number.isNaN(r.events) ? "" : String(r.events)) },
  ];
  let withAbove = false;

  async function draw() {
    const keep = await labelFilter(filter, run);
    const kept = rows.filter(r => keep(r.label, r.key));
    const { table } = sortableTable({
      columns: withAbove ? [...columns, ...aboveColumns] : columns, rows: kept, sort, descending,
      onSort: (key, down) => { sort = key; descending = down; remember(); draw(); },
      onRow: r => context.open("hydrograph", { s: `${runIndex}.${r.key}.${variable}`, run: runIndex, variable }),
    });
    saveFor(filter);
    count.textContent = `${kept.length.toLocaleString("en")} of ${rows.length.toLocaleString("en")} nodes` +
      (kept.length > SHOWN_ROWS ? `; the first ${SHOWN_ROWS} in this order are listed, the download has all` : "") +
      ` - over ${run.step_count.toLocaleString("en")} saved steps`;
    holder.replaceChildren(table);
  }

  async function load() {
    const { arrays } = await frame(`api/runs/${runIndex}/envelope?variable=${variable}`);
    withAbove = "threshold" in arrays;
    rows = names.map((label, i) => ({ key: i, label, max: arrays.max[i], maxStep: arrays.max_step[i],
                                      min: arrays.min[i], minStep: arrays.min_step[i],
                                      ...(withAbove ? { threshold: arrays.threshold[i], durationAbove: arrays.duration_above[i],
                                                        firstAbove: arrays.first_above[i], events: arrays.events[i] } : {}) }));
    await draw();
  }

  let timer = null;
  filterBox.addEventListener("input", () => { clearTimeout(timer); timer = setTimeout(() => { filter = filterBox.value; remember(); draw(); }, 150); });

  await load();
  let busy = Promise.resolve();
  return {
    live: event => {
      if (event.run !== runIndex || event.kind !== "steps") return;
      run = context.runs[runIndex];
      busy = busy.then(load).catch(() => {});
    },
  };
}
