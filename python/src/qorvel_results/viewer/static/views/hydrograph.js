// Hydrographs: several nodes, variables and runs on one time axis, each peak marked.
import { frame, json } from "../api.js";
import { uPlot, look, chartWidth, zoomAndPan, keepWidth, withGaps } from "../chart.js";
import { axisValue, formatAxisValue, formatDuration, formatSeconds, formatStep, formatValue,
         isAbsolute, numberOf, shownValue } from "../times.js";
import { element, intParam, runChoice, variableChoice, withUnit } from "./controls.js";
import { downloadLink } from "./table.js";
import { thinned } from "../columns.js";

const HEIGHT = 420;
const ADD_ALL_LIMIT = 20;

// 24-hour clock times on the axis, with the date under the first tick of each day.
function dateTicks(u, ticks) {
  let day = null;
  return ticks.map(t => {
    const text = formatAxisValue(true, t);
    const [date, clock] = text.split(" ");
    const label = date === day ? clock : `${clock}\n${date}`;
    day = date;
    return label;
  });
}

// "run.node.variable" positions, comma separated: the address of a selection.
function parseSelection(text, runs) {
  const chosen = [];
  for (const item of (text || "").split(",")) {
    const [r, n, v] = item.split(".").map(Number);
    const run = runs[r];
    if (!run || !Number.isInteger(n) || !Number.isInteger(v) || n < 0 || n >= run.node_count ||
        v < 0 || v >= run.variables.length) continue;
    if (!chosen.some(s => s.run === r && s.node === n && s.variable === v)) chosen.push({ run: r, node: n, variable: v });
  }
  return chosen;
}

export async function mount(main, params, context) {
  const runs = context.runs;
  const selection = parseSelection(params.get("s"), runs);
  let searchRun = intParam(params, "run", selection.length ? selection[0].run : 0, runs.length);
  let searchVariable = intParam(params, "variable", selection.length ? selection[0].variable : 0,
                                runs[searchRun].variables.length);
  let pattern = params.get("pattern") || "";
  // { run, node, variable, label, peak, stepCount, whole, detail }: whole and detail are
  // points to draw ({first, count, steps, y}; steps null when every step from first is
  // there), of the whole run and of the range zoomed into.
  const series = [];
  let chart = null, stopWidth = null;

  const remember = () => context.setParams({
    s: series.map(s => `${s.run}.${s.node}.${s.variable}`).join(","),
    run: searchRun, variable: searchVariable, ...(pattern ? { pattern } : {}),
  });

  // -- choosing nodes -----------------------------------------------------
  const matches = element("div", { className: "matches", hidden: true });
  const note = element("span", { className: "note" });
  const search = element("input", { type: "search", name: "pattern", value: pattern,
    placeholder: "BR*, weir?, [AB]1*", title: "labels with the command line's wildcards: * ? [..]" });
  let found = [];
  async function runSearch() {
    pattern = search.value.trim();
    remember();
    if (!pattern) { matches.hidden = addAll.hidden = true; note.textContent = ""; found = []; return; }
    const wild = /[*?[]/.test(pattern);
    const sent = wild ? pattern : `*${pattern}*`;
    const answer = await json(`api/runs/${searchRun}/search?pattern=${encodeURIComponent(sent)}`);
    found = answer.nodes;
    note.textContent = `${answer.total} node${answer.total === 1 ? "" : "s"} match ${sent}` +
      (answer.total > found.length ? ` (first ${found.length} listed)` : "");
    matches.hidden = !found.length;
    addAll.hidden = found.length < 2;
    addAll.textContent = found.length > ADD_ALL_LIMIT ? `add the first ${ADD_ALL_LIMIT}` : `add all ${found.length}`;
    matches.replaceChildren(...found.map(n => element("a", {
      textContent: n.label, dataset: { position: n.position },
      onclick: () => add([{ run: searchRun, node: n.position, variable: searchVariable }]),
    })));
  }
  let searchTimer = null;
  search.addEventListener("input", () => { clearTimeout(searchTimer); searchTimer = setTimeout(runSearch, 200); });
  const addAll = element("button", { textContent: `add the first ${ADD_ALL_LIMIT}`, hidden: true, name: "add-all",
    onclick: () => add(found.slice(0, ADD_ALL_LIMIT).map(n => ({ run: searchRun, node: n.position, variable: searchVariable }))) });
  const variableSlot = element("span");
  const drawVariableChoice = () => variableSlot.replaceChildren(
    variableChoice(runs[searchRun], searchVariable, v => { searchVariable = v; remember(); }));
  drawVariableChoice();
  const controls = element("div", { className: "controls" },
    runs.length > 1 ? runChoice(context, searchRun, r => {
      searchRun = r;
      searchVariable = Math.min(searchVariable, runs[r].variables.length - 1);
      drawVariableChoice(); runSearch();
    }, "run", "search-run") : null,
    variableSlot,
    element("label", {}, "nodes", search), addAll, note);

  const chips = element("div", { className: "chips" });
  const downloads = element("div", { className: "downloads" });
  const holder = element("div", { className: "chart" });
  const peakTable = element("table", { className: "peaks" });
  const help = element("p", { className: "note",
    textContent: "Drag to zoom, double-click to see everything again; the wheel zooms about the cursor, shift-drag pans." });
  const empty = element("p", { className: "quiet",
    textContent: "Search for nodes by label above, then click one to draw its hydrograph." });
  main.append(controls, matches, chips, empty, holder, peakTable, downloads, help);

  // -- values ------------------------------------------------------------------
  // The chart's plot area in CSS pixels: about two points per column are asked for.
  // Between charts the last one's width, not a layout forced to measure the page.
  let lastWidth = null;
  function plotWidth() {
    if (chart) lastWidth = chart.bbox.width / devicePixelRatio;
    return Math.max(100, Math.round(lastWidth ?? chartWidth(main) - 130));
  }

  // Points of saved steps first .. first+count-1 (all from first when count is left
  // out) as the chart draws them: each pixel column's lowest and highest at their own
  // steps, or every step when they fit. The peak and threshold statistics are the
  // whole run's, exact, whatever is drawn.
  async function fetchPoints(s, first = 0, count) {
    const width = plotWidth();
    const range = count === undefined ? "" : `&first=${first}&count=${count}`;
    const { header, arrays } = await frame(
      `api/runs/${s.run}/series?node=${s.node}&variable=${s.variable}&width=${width}${range}`);
    s.label = header.label;
    s.stepCount = header.step_count;
    s.peak = { ...header, max: numberOf(header.max), min: numberOf(header.min) };
    let steps = arrays.steps || null, values = arrays.values;
    if (!steps) {                 // an answer that came whole: thinned here by the same rule
      const few = thinned(values, width, header.first);
      if (few) ({ steps, values } = few);
    }
    return { first: header.first, count: header.count, width, steps, y: withGaps(values) };
  }

  async function fetchSeries(s) {
    s.whole = await fetchPoints(s);
  }

  // The whole run's points outside the range zoomed into, the range's own inside it.
  function pointsOf(s) {
    const whole = s.whole, detail = s.detail;
    if (!detail) return whole;
    const steps = [], y = [], end = detail.first + detail.count;
    const take = (part, keep) => {
      for (let i = 0; i < part.y.length; i++) {
        const step = part.steps ? part.steps[i] : part.first + i;
        if (keep(step)) { steps.push(step); y.push(part.y[i]); }
      }
    };
    take(whole, step => step < detail.first);
    take(detail, () => true);
    take(whole, step => step >= end);
    return { first: 0, steps, y };
  }

  // Zoomed in (or out): the range seen asked for again at this width, so that
  // once its steps fit the columns every one is drawn at its exact value.
  let refineTimer = null, refineTicket = 0;
  function refineSoon() { clearTimeout(refineTimer); refineTimer = setTimeout(refine, 120); }
  async function refine() {
    if (!chart) return;
    const ticket = ++refineTicket;
    const { min, max } = chart.scales.x;
    if (min === null || max === null) return;
    const width = plotWidth();
    const wanted = [];
    for (const s of series) {
      if (!s.whole.steps) continue;               // every step is drawn already
      const run = runs[s.run];
      const x0 = axisValue(run, 0), dx = axisValue(run, 1) - x0;
      if (!(dx > 0)) continue;
      const from = Math.max(0, Math.floor((min - x0) / dx) - 1);
      const to = Math.min(s.stepCount, Math.ceil((max - x0) / dx) + 2);
      // The whole run's points reach as far as the axis does (thinned, the first
      // and last may lie inside the run): no more to see than those.
      const drawn = s.whole.steps;
      if (from <= drawn[0] && to > drawn[drawn.length - 1]) { wanted.push([s, null]); continue; }
      const d = s.detail;
      if (d && d.first === from && d.count === to - from && d.width === width) continue;
      wanted.push([s, fetchPoints(s, from, to - from)]);
    }
    const answers = await Promise.all(wanted.map(([, p]) => p));
    if (ticket !== refineTicket) return;          // a later zoom asked again
    let changed = false;
    wanted.forEach(([s], k) => { changed = changed || s.detail !== answers[k]; s.detail = answers[k]; });
    if (changed) draw(false);
    window.qorvelViewer.refined = (window.qorvelViewer.refined || 0) + 1;
  }

  async function add(items) {
    const started = performance.now();
    const fresh = items.filter(i => !series.some(s => s.run === i.run && s.node === i.node && s.variable === i.variable));
    const loaded = fresh.map(i => ({ ...i, label: "", whole: null, detail: null }));
    await Promise.all(loaded.map(s => fetchSeries(s)));
    series.push(...loaded);
    remember();
    draw(true);
    // From the request to the drawn chart, for the benchmark and the curious.
    requestAnimationFrame(() => { window.qorvelViewer.drawnInMs = performance.now() - started; });
  }

  function remove(s) {
    series.splice(series.indexOf(s), 1);
    remember();
    draw(true);
  }

  // -- drawing -------------------------------------------------------------------
  // A series as the legend and chips name it: its label, its variable when
  // several are drawn, its run when several are.
  function nameOf(s) {
    return [s.label, variableOf(s), runOf(s) ? `(${runOf(s)})` : null].filter(Boolean).join(" ");
  }
  function variableOf(s) {
    return new Set(series.map(x => runs[x.run].variables[x.variable])).size > 1 ? runs[s.run].variables[s.variable] : null;
  }
  function runOf(s) {
    return new Set(series.map(x => x.run)).size > 1 ? runs[s.run].name : null;
  }

  function data() {
    // One x per run; runs with other time grids are joined on one axis.
    const byRun = new Map();
    for (const s of series) {
      if (!byRun.has(s.run)) byRun.set(s.run, []);
      byRun.get(s.run).push(s);
    }
    const tables = [], order = [];
    for (const [r, group] of byRun) {
      const points = group.map(pointsOf);
      if (points.every(p => !p.steps)) {
        // Every step of each: one x for the run's series.
        const length = Math.max(...points.map(p => p.y.length));
        const x = new Array(length);
        for (let i = 0; i < length; i++) x[i] = axisValue(runs[r], i);
        tables.push([x, ...points.map(p => p.y)]);
      } else {
        // Thinned, each at its own steps: joined on one axis (undefined between them is no gap).
        for (const p of points) {
          const x = new Array(p.y.length);
          for (let i = 0; i < x.length; i++) x[i] = axisValue(runs[r], p.steps ? p.steps[i] : p.first + i);
          tables.push([x, p.y]);
        }
      }
      order.push(...group);
    }
    return { order, data: tables.length === 1 ? tables[0] : uPlot.join(tables) };
  }

  // Each peak marked by a triangle in its series' colour, its value beside it.
  // A label goes where it covers no other label and no marker, inside the
  // plot: above its marker, higher up, then below it; one with no such place
  // is left out (the peak table has every value). The boxes drawn are kept
  // for the tests, in CSS pixels.
  function peakMarks() {
    return {
      hooks: {
        draw: u => {
          const ctx = u.ctx;
          const ratio = devicePixelRatio;
          const size = 12 * ratio, r = 5 * ratio, gap = 2 * ratio;
          const { left, top, width, height } = u.bbox;
          const peaks = [];
          u.series.forEach(config => {
            const s = config._source;
            if (!s || !config.show || s.peak.max === null || !Number.isFinite(s.peak.max)) return;
            const x = u.valToPos(axisValue(runs[s.run], s.peak.max_step), "x", true);
            const y = u.valToPos(s.peak.max, config.scale, true);
            if (x < left || x > left + width || y < top || y > top + height) return;
            peaks.push({ x, y, colour: config._stroke, text: shownValue(s.peak.max) });
          });
          ctx.save();
          ctx.font = `${size}px system-ui, sans-serif`;
          ctx.textAlign = "center";
          ctx.textBaseline = "alphabetic";
          // The markers first: every label keeps clear of all of them.
          const taken = peaks.map(p => ({ left: p.x - r, right: p.x + r, top: p.y - 2 - 1.6 * r, bottom: p.y }));
          for (const p of peaks) {
            ctx.fillStyle = p.colour;
            ctx.beginPath();
            ctx.moveTo(p.x, p.y - 2); ctx.lineTo(p.x - r, p.y - 2 - 1.6 * r); ctx.lineTo(p.x + r, p.y - 2 - 1.6 * r);
            ctx.closePath(); ctx.fill();
          }
          const clear = box => box.top >= top && box.bottom <= top + height &&
            !taken.some(t => box.left < t.right && t.left < box.right && box.top < t.bottom && t.top < box.bottom);
          const drawn = [];
          // The highest peaks first: theirs is the place above the lines.
          for (const p of peaks.slice().sort((a, b) => a.y - b.y)) {
            const half = ctx.measureText(p.text).width / 2 + gap;
            const inside = x => Math.min(Math.max(x, left + half), left + width - half);
            const above = p.y - 2 - 1.6 * r - gap;            // bottom of a label just above the marker
            // Over the marker, else beside the stack to the right or the left, a level
            // higher each time; then under the marker.
            const candidates = [];
            for (let k = 0; k < 6; k++) {
              const bottom = above - k * (size + gap);
              for (const x of [p.x, p.x + r + 2 * half, p.x - r - 2 * half]) candidates.push([inside(x), bottom]);
            }
            for (let k = 0; k < 6; k++) candidates.push([inside(p.x), p.y + gap + size + k * (size + gap)]);
            for (const [cx, bottom] of candidates) {
              const box = { left: cx - half, right: cx + half, top: bottom - size, bottom };
              if (!clear(box)) continue;
              taken.push(box);
              ctx.fillStyle = p.colour;
              ctx.fillText(p.text, cx, bottom - 0.2 * size);
              drawn.push({ text: p.text, left: box.left / ratio, right: box.right / ratio,
                           top: box.top / ratio, bottom: box.bottom / ratio });
              break;
            }
          }
          ctx.restore();
          window.qorvelViewer.peakLabels = { labels: drawn, peaks: peaks.length,
            plot: { left: left / ratio, top: top / ratio, right: (left + width) / ratio, bottom: (top + height) / ratio },
            markers: peaks.map(p => ({ left: (p.x - r) / ratio, right: (p.x + r) / ratio,
                                       top: (p.y - 2 - 1.6 * r) / ratio, bottom: p.y / ratio })) };
        },
      },
    };
  }

  // Each series' threshold as a dashed line, and the time above it shaded in the
  // series' colour, from and to the crossings interpolated between saved steps
  // (an interval that touches a gap shades nothing), as the statistics count it.
  function thresholds() {
    return {
      hooks: {
        drawAxes: u => {
          const ctx = u.ctx;
          const { left, top, width, height } = u.bbox;
          ctx.save();
          ctx.beginPath(); ctx.rect(left, top, width, height); ctx.clip();
          const levels = new Map();
          u.series.forEach((config, k) => {
            const s = config._source;
            const above = s && s.peak.above;
            if (!above || above.threshold === null || !config.show) return;
            const h = above.threshold, xs = u.data[0], ys = u.data[k];
            const px = i => u.valToPos(xs[i], "x", true), py = v => u.valToPos(v, config.scale, true);
            const base = py(h);
            ctx.fillStyle = config._stroke;
            ctx.globalAlpha = 0.22;
            // Undefined is another series' point (thinned series are joined); null is a gap.
            for (let i = 0, j = 0; j < ys.length; i = j) {
              for (j = i + 1; j < ys.length && ys[j] === undefined; j++) { /* to the next point */ }
              if (j >= ys.length) break;
              const a = ys[i], b = ys[j];
              if (a === null || b === null || a === undefined || (a <= h && b <= h)) continue;
              const t0 = a > h ? 0 : (h - a) / (b - a), t1 = b > h ? 1 : (h - a) / (b - a);
              const x0 = px(i), x1 = px(j);
              ctx.beginPath();
              ctx.moveTo(x0 + (x1 - x0) * t0, base);
              ctx.lineTo(x0 + (x1 - x0) * t0, py(a + (b - a) * t0));
              ctx.lineTo(x0 + (x1 - x0) * t1, py(a + (b - a) * t1));
              ctx.lineTo(x0 + (x1 - x0) * t1, base);
              ctx.closePath(); ctx.fill();
            }
            ctx.globalAlpha = 1;
            levels.set(`${config.scale} ${h}`, { y: base, h });
          });
          ctx.strokeStyle = "#444";
          ctx.fillStyle = "#444";
          ctx.lineWidth = devicePixelRatio;
          ctx.setLineDash([5 * devicePixelRatio, 3 * devicePixelRatio]);
          ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
          ctx.textAlign = "right";
          for (const { y, h } of levels.values()) {
            ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + width, y); ctx.stroke();
            ctx.fillText(`threshold ${shownValue(h)}`, left + width - 4, y - 4);
          }
          ctx.restore();
        },
      },
    };
  }

  // A value axis with room above the highest peak for its label and a few stacked over it.
  function headroom(u, min, max) {
    if (min === null || max === null) return [min, max];
    const [low, high] = uPlot.rangeNum(min, max, 0.1, true);
    return [low, high + 0.12 * (high - low)];
  }

  function draw(rescale) {
    empty.hidden = series.length > 0;
    chips.replaceChildren(...series.map((s, i) => {
      const { stroke } = look(i);
      return element("span", { className: "chip" },
        element("span", { className: "swatch", style: `background:${stroke}` }), nameOf(s),
        element("button", { textContent: "\u00d7", title: "remove", onclick: () => remove(s) }));
    }));
    drawPeakTable();
    drawDownloads();
    if (!series.length) {
      if (chart) { chart.destroy(); chart = null; stopWidth(); }
      window.qorvelViewer.chart = null;
      return;
    }
    const { order, data: rows } = data();
    if (chart && chart.series.length - 1 === order.length &&
        order.every((s, i) => chart.series[i + 1]._source === s)) {
      // The axis follows the run as it grows, however many steps came since
      // the last update, unless the user zoomed into part of what was drawn.
      const before = chart.data[0];
      const zoomed = before.length > 0 &&
        (chart.scales.x.min > before[0] || chart.scales.x.max < before[before.length - 1]);
      if (rescale || !zoomed) { chart.setData(rows, true); return; }
      // Kept zoomed: the scale set again, so the points drawn are looked up in the new data.
      const { min, max } = chart.scales.x;
      chart.setData(rows, false);
      chart.setScale("x", { min, max });
      return;
    }
    if (chart) { chart.destroy(); stopWidth(); }
    const absolute = isAbsolute(runs[order[0].run]);
    const scales = [...new Set(order.map(s => withUnit(runs[s.run], s.variable)))];
    const options = {
      width: chartWidth(main), height: HEIGHT,
      plugins: [zoomAndPan(), thresholds(), peakMarks(),
                { hooks: { setScale: (u, key) => { if (key === "x") refineSoon(); } } }],
      cursor: { drag: { x: true, y: false }, sync: { key: "hydrograph" } },
      scales: { x: { time: absolute }, ...Object.fromEntries(scales.map(k => [k, { range: headroom }])) },
      series: [
        { label: absolute ? "time" : "time from start", value: (u, v) => formatAxisValue(absolute, v) },
        ...order.map((s, i) => {
          const { stroke, dash } = look(series.indexOf(s));
          return { label: nameOf(s), stroke, dash, width: 1.5, scale: withUnit(runs[s.run], s.variable),
                   value: (u, v) => shownValue(v), spanGaps: false, _source: s, _stroke: stroke };
        }),
      ],
      axes: [
        absolute ? { values: dateTicks, space: 60 } : { label: "hours from the start of the run" },
        ...scales.slice(0, 2).map((key, k) => ({ scale: key, label: key, side: k ? 1 : 3, size: 60,
                                                 grid: { show: k === 0 } })),
      ],
    };
    if (absolute) options.tzDate = ts => uPlot.tzDate(new Date(ts * 1e3), "Etc/UTC");
    chart = new uPlot(options, rows, holder);
    // uPlot copies the options: keep our own links to the series.
    chart.series.forEach((config, i) => {
      if (i) { config._source = order[i - 1]; config._stroke = look(series.indexOf(order[i - 1])).stroke; }
    });
    stopWidth = keepWidth(chart, main, HEIGHT);
    context.chart = chart;
    window.qorvelViewer.chart = chart;
    window.qorvelViewer.series = order;
  }

  // Each run's nodes and variables drawn, as extract -n ... -v ... -o FILE.csv writes them.
  function drawDownloads() {
    const byRun = [...new Set(series.map(s => s.run))];
    downloads.replaceChildren(...byRun.map(r => {
      const mine = series.filter(s => s.run === r);
      const link = downloadLink(`api/runs/${r}/extract.csv?nodes=${[...new Set(mine.map(s => s.node))].join(",")}` +
                                `&variables=${[...new Set(mine.map(s => s.variable))].join(",")}`);
      if (byRun.length > 1) link.textContent = `download CSV of ${runs[r].name}`;
      return link;
    }));
  }

  function drawPeakTable() {
    const withAbove = series.some(s => s.peak.above);
    // The run and the unit each in a column of their own, not run together with the label.
    const severalRuns = new Set(series.map(s => s.run)).size > 1;
    const withUnits = series.some(s => runs[s.run].units[s.variable]);
    const head = element("tr", {}, ...["", "series", ...(severalRuns ? ["run"] : []), "steps", "peak",
                                       ...(withUnits ? ["unit"] : []), "time of peak", "minimum", "time of minimum",
                                       ...(withAbove ? ["threshold", "duration above", "first above", "events"] : [])]
      .map(t => element("th", { textContent: t })));
    peakTable.replaceChildren(head, ...series.map((s, i) => {
      const run = runs[s.run];
      const above = s.peak.above || {};
      const aboveCells = withAbove ? [
        element("td", { className: "threshold", textContent: above.threshold == null ? "" : shownValue(above.threshold) }),
        element("td", { className: "duration-above", textContent: formatDuration(above.duration_above) }),
        element("td", { className: "first-above", textContent: formatSeconds(run, above.first_above) }),
        element("td", { className: "events", textContent: above.events == null ? "" : String(above.events) }),
      ] : [];
      return element("tr", { dataset: { run: s.run, node: s.node, variable: s.variable } },
        element("td", {}, element("span", { className: "swatch", style: `display:inline-block;width:1.2em;height:3px;background:${look(i).stroke}` })),
        element("td", { className: "series", textContent: [s.label, variableOf(s)].filter(Boolean).join(" ") }),
        severalRuns ? element("td", { className: "run", textContent: run.name }) : null,
        element("td", { className: "peak-count", textContent: String(s.stepCount) }),
        element("td", { className: "peak-value", textContent: s.peak.max === null ? "no value" : shownValue(s.peak.max) }),
        withUnits ? element("td", { className: "unit", textContent: run.units[s.variable] || "" }) : null,
        element("td", { className: "peak-time", textContent: formatStep(run, s.peak.max_step) }),
        element("td", { className: "min-value", textContent: s.peak.min === null ? "no value" : shownValue(s.peak.min) }),
        element("td", { className: "min-time", textContent: formatStep(run, s.peak.min_step) }),
        ...aboveCells);
    }));
  }

  // -- live ----------------------------------------------------------------------
  let busy = Promise.resolve();
  function live(event) {
    if (event.kind !== "steps") return;
    busy = busy.then(async () => {
      const growing = series.filter(s => s.run === event.run);
      if (!growing.length) return;
      await Promise.all(growing.map(s => fetchSeries(s)));
      draw(false);
    }).catch(() => {});
  }

  // Nothing chosen yet: the node of the largest peak of the variable searched
  // (the first variable unless the address names one), or the first node.
  async function firstChoice() {
    if (!runs[searchRun].node_count) return [];
    let node = 0;
    try {
      const { arrays } = await frame(`api/runs/${searchRun}/envelope?variable=${searchVariable}`);
      let best = -Infinity;
      arrays.max.forEach((v, k) => { if (Number.isFinite(v) && v > best) { best = v; node = k; } });
    } catch (_) { /* more nodes than one answer holds: the first node */ }
    return [{ run: searchRun, node, variable: searchVariable }];
  }

  await add(selection.length ? selection : await firstChoice());
  window.qorvelViewer.addSeries = add;
  if (pattern) runSearch();
  return {
    live,
    unmount: () => { clearTimeout(refineTimer); if (chart) { chart.destroy(); stopWidth(); } },
  };
}
