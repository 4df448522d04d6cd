// Two runs: the signed difference of each node's peak, B - A, as a table and
// along run A's long section.
import { frame, labels } from "../api.js";
import { uPlot, chartWidth, keepWidth, nodeAxis, withGaps } from "../chart.js";
import { formatStep, shownValue } from "../times.js";
import { choice, element, intParam, runChoice, variableChoice } from "./controls.js";
import { downloadLink, sortableTable, SHOWN_ROWS } from "./table.js";

const HEIGHT = 320;

export async function mount(main, params, context) {
  const runs = context.runs;
  if (runs.length < 2) {
    main.append(element("p", { className: "quiet",
      textContent: "Comparing needs two runs: start the viewer with two, e.g. qorvel-results view before.zzl after.zzl" }));
    return {};
  }
  const a = intParam(params, "a", 0, runs.length);
  const b = intParam(params, "b", a === 0 ? 1 : 0, runs.length);
  const runA = runs[a], runB = runs[b];
  const variable = intParam(params, "variable", Math.max(0, runA.variables.findIndex(v => /stage|level/i.test(v))),
                            runA.variables.length);
  let sort = params.get("sort") || "difference_size";
  let descending = params.get("dir") !== "up";
  let reach = intParam(params, "reach", 0);
  const reopen = changes => context.open("compare", { a, b, variable, sort, dir: descending ? "down" : "up", reach, ...changes });
  const remember = () => context.setParams({ a, b, variable, sort, dir: descending ? "down" : "up", reach });

  const unit = runA.units[variable] ? ` (${runA.units[variable]})` : "";
  // The table as diff -v VARIABLE -o FILE.csv writes it, built by the server.
  const save = downloadLink(`api/compare.csv?a=${a}&b=${b}&variable=${variable}`);
  const controls = element("div", { className: "controls" },
    runChoice(context, a, r => reopen({ a: r }), "A", "a"),
    runChoice(context, b, r => reopen({ b: r }), "B", "b"),
    variableChoice(runA, variable, v => reopen({ variable: v })), save);
  main.append(controls);
  const summary = element("p", { className: "note" });
  const holder = element("div", { className: "chart" });
  const tableHolder = element("div");
  main.append(summary, holder, tableHolder);

  const names = await labels(runA);
  const layout = await frame(`api/runs/${a}/section_layout`);
  // The chart runs along one reach of A's long section at a time, as the
  // long section does: reaches one after another would double back.
  const slices = layout.header.reaches;
  reach = Math.min(reach, slices.length - 1);
  const inReach = new Set(layout.arrays.positions.subarray(slices[reach][1], slices[reach][2]));
  if (slices.length > 1) {
    controls.insertBefore(choice("reach", slices.map(([name], k) => [k, name || "(no reach)"]), reach,
                                 k => reopen({ reach: Number(k) }), "reach"), save);
  }
  const chainageOf = new Map();
  if (layout.arrays.chainage) layout.arrays.positions.forEach((p, k) => chainageOf.set(p, layout.arrays.chainage[k]));
  let rows = [], drawn = [], chart = null, stopWidth = null, variableB = 0;

  // A time of run A's saved step: the times compared are instants of both runs.
  const when = step => ({ value: r => (r[step] < 0 ? null : r[step]), text: r => formatStep(runA, r[step]),
                          descendingFirst: false });
  const columns = [
    { key: "node", title: "node", value: r => r.label.toLowerCase(), text: r => r.label, descendingFirst: false },
    { key: "max_a", title: `max A${unit}`, value: r => r.maxA, text: r => shownValue(r.maxA) },
    { key: "time_of_max_a", title: "time of max A", className: () => "time-of-max-a", ...when("maxAStep") },
    { key: "max_b", title: `max B${unit}`, value: r => r.maxB, text: r => shownValue(r.maxB) },
    { key: "time_of_max_b", title: "time of max B", className: () => "time-of-max-b", ...when("maxBStep") },
    { key: "difference", title: "B - A", value: r => r.difference, text: r => signed(r.difference),
      className: r => r.difference > 0 ? "up difference" : r.difference < 0 ? "down difference" : "difference" },
    { key: "difference_size", title: "|B - A|", value: r => Math.abs(r.difference), text: r => shownValue(Math.abs(r.difference)) },
  ];

  async function load() {
    const { header, arrays } = await frame(`api/compare?a=${a}&b=${b}&variable=${variable}`);
    variableB = header.variable_b;
    // names: labels as api.js tells a repeated one apart, by its position.
    rows = Array.from(arrays.position_a, (p, k) => ({
      key: p, positionB: arrays.position_b[k], label: names[p], maxA: arrays.max_a[k], maxB: arrays.max_b[k], difference: arrays.max_b_minus_a[k],
      largest: arrays.largest_difference[k], chainage: chainageOf.get(p),
      maxAStep: stepOf(arrays.max_a_step, k), maxBStep: stepOf(arrays.max_b_step, k),
      largestStep: stepOf(arrays.largest_difference_step, k),
    }));
    const higher = rows.filter(r => r.difference > 0).length, lower = rows.filter(r => r.difference < 0).length;
    const parts = [`B = ${runB.name} against A = ${runA.name}: ${rows.length} nodes in both; ` +
      `B higher at ${higher}, lower at ${lower}, equal or without a value at ${rows.length - higher - lower}.`];
    if (header.only_a_count) parts.push(`Only in A (${header.only_a_count}): ${header.only_a.join(", ")}${header.only_a_count > header.only_a.length ? ", ..." : ""}.`);
    if (header.only_b_count) parts.push(`Only in B (${header.only_b_count}): ${header.only_b.join(", ")}${header.only_b_count > header.only_b.length ? ", ..." : ""}.`);
    if (header.common_times !== null) parts.push(`${header.common_times} saved times in common.`);
    summary.textContent = parts.join(" ");
    if (rows.some(r => Number.isFinite(r.largest)) && !columns.some(c => c.key === "largest")) {
      columns.push({ key: "largest", title: "largest B - A at one time", value: r => r.largest, text: r => signed(r.largest) },
                   { key: "time_of_largest", title: "time of largest B - A", className: () => "time-of-largest",
                     ...when("largestStep") });
    }
    drawChart();
    drawTable();
  }

  function drawChart() {
    const onChainage = Boolean(layout.arrays.chainage);
    drawn = rows.filter(r => inReach.has(r.key));
    const x = drawn.map((r, k) => onChainage ? r.chainage : k);
    const y = withGaps(Float32Array.from(drawn, r => r.difference));
    const zero = x.map(() => 0);
    if (chart) { chart.setData([x, zero, y]); return; }
    chart = new uPlot({
      width: chartWidth(main), height: HEIGHT,
      scales: { x: { time: false } },
      series: [
        { label: onChainage ? "chainage" : "node", value: (u, v, si, i) => i === null || i === undefined ? "-" : drawn[i].label },
        { label: "no difference", stroke: "#9aa7b8", width: 1, value: () => "", points: { show: false } },
        { label: `peak B - A${unit}`, stroke: "#b3261e", width: 1.5, value: (u, v) => signed(v),
          points: { show: drawn.length <= 200 },
          fill: "rgba(179, 38, 30, 0.08)" },
      ],
      axes: [onChainage ? { label: `chainage along A${slices[reach][0] ? ` (${slices[reach][0]})` : ""} (${layout.header.unit})` }
                      : nodeAxis("node (A's file order, equal spacing)", t => drawn[t] && drawn[t].label,
                                 drawn.reduce((m, r) => Math.max(m, r.label.length), 0)),
             { label: `peak B - A${unit}`, size: 60 }],
    }, [x, zero, y], holder);
    stopWidth = keepWidth(chart, main, HEIGHT);
    window.qorvelViewer.chart = chart;
  }

  function drawTable() {
    const { table } = sortableTable({
      columns, rows, sort, descending,
      onSort: (key, down) => { sort = key; descending = down; remember(); drawTable(); },
      onRow: r => context.open("hydrograph", {
        s: `${a}.${r.key}.${variable},${b}.${r.positionB}.${variableB}`, run: a, variable }),
    });
    tableHolder.replaceChildren(table);
    if (rows.length > SHOWN_ROWS) tableHolder.prepend(element("p", { className: "note", textContent: `The first ${SHOWN_ROWS} rows in this order; the download has all ${rows.length}.` }));
  }


  await load();
  let busy = Promise.resolve();
  return {
    live: event => {
      if ((event.run !== a && event.run !== b) || event.kind !== "steps") return;
      busy = busy.then(load).catch(() => {});
    },
    unmount: () => { if (chart) { chart.destroy(); stopWidth(); } },
  };
}

// A step from an array the back end may not send (an older local back end): none.
function stepOf(array, k) {
  return array ? array[k] : -1;
}

function signed(value) {
  if (!Number.isFinite(value)) return "";
  const text = shownValue(value);
  return value > 0 ? `+${text}` : text;
}
