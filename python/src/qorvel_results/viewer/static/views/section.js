// The long section: a variable along the nodes at one saved step, inside the
// band of its maximum and minimum over the run, with a time slider that plays.
import { frame, labels } from "../api.js";
import { uPlot, chartWidth, keepWidth, nodeAxis, withGaps } from "../chart.js";
import { formatStep, formatValue, seconds, shownValue } from "../times.js";
import { choice, element, intParam, runChoice, variableChoice, withUnit } from "./controls.js";
import { player } from "./player.js";

const HEIGHT = 440;
const BLOCK = 16;             // saved steps fetched at once while playing
const SPEEDS = [1, 2, 5, 10, 30, 60];

export async function mount(main, params, context) {
  const runs = context.runs;
  let runIndex = intParam(params, "run", 0, runs.length);
  let run = runs[runIndex];
  let variable = intParam(params, "variable", Math.max(0, run.variables.findIndex(v => /stage|level/i.test(v))),
                          run.variables.length);
  let step = intParam(params, "step", Math.max(run.step_count - 1, 0));
  step = Math.min(step, Math.max(run.step_count - 1, 0));
  let fps = SPEEDS.includes(Number(params.get("fps"))) ? Number(params.get("fps")) : 10;
  // With two runs open the other is drawn over this one (base and option), unless with=none;
  // without a choice, the first other run that shares nodes with this one.
  const other = runs.find(r => r.index !== runIndex);
  const chosen = params.has("with");
  let withIndex = params.get("with") === "none" || !other ? null : intParam(params, "with", null, runs.length);
  if (withIndex === runIndex) withIndex = null;
  const layout = await frame(`api/runs/${runIndex}/section_layout`);
  const slices = layout.header.reaches;
  const positions = layout.arrays.positions;
  let reach = Math.min(intParam(params, "reach", 0), slices.length - 1);
  const [, from, to] = slices[reach];
  let follow = step >= run.step_count - 1;   // a live run keeps showing its newest step

  const withText = () => (withIndex === null ? "none" : withIndex);
  const remember = () => context.setParams({ run: runIndex, variable, step, reach, fps, with: withText() });
  const reopen = changes => context.open("section", { run: runIndex, variable, step, reach, fps, with: withText(), ...changes });

  const names = await labels(run);
  const x = layout.arrays.chainage ? Array.from(layout.arrays.chainage.subarray(from, to))
                                   : Array.from({ length: to - from }, (_, i) => i);
  const envelope = { max: [], min: [], threshold: null };
  let values = new Array(to - from).fill(null);

  // -- controls -----------------------------------------------------------------
  const withSelect = other ? choice("drawn over", [["none", "no other run"], ...runs.filter(r => r.index !== runIndex)
    .map(r => [r.index, `${r.index + 1}. ${r.name}`])], withText(), v => reopen({ with: v }), "with") : null;
  const slider = element("input", { type: "range", name: "step", min: 0, max: Math.max(run.step_count - 1, 0), value: step });
  const timeText = element("span", { className: "time" });
  const play = element("button", { textContent: "play", name: "play" });
  const controls = element("div", { className: "controls" },
    runs.length > 1 ? runChoice(context, runIndex, r => reopen({ run: r, step: runs[r].step_count - 1, reach: 0 })) : null,
    variableChoice(run, variable, v => reopen({ variable: v })),
    slices.length > 1 ? choice("reach", slices.map(([name], k) => [k, name || "(no reach)"]), reach, k => reopen({ reach: Number(k) }), "reach") : null,
    withSelect,
    choice("speed", SPEEDS.map(s => [s, `${s} steps/s`]), fps, v => { fps = Number(v); remember(); }, "fps"));
  const sliderRow = element("div", { className: "slider" }, play, slider, timeText);
  const holder = element("div", { className: "chart" });
  const notes = element("div");
  if (run.section.problem) notes.append(element("p", { className: "note", textContent: `Chainage not used: ${run.section.problem}` }));
  if (run.section.unnamed_count) {
    const shown = run.section.unnamed.slice(0, 12).join(", ") + (run.section.unnamed_count > 12 ? ", ..." : "");
    notes.append(element("p", { className: "note", textContent: `${run.section.unnamed_count} nodes not in the chainage file are left out: ${shown}` }));
  }
  if (!run.step_count) notes.append(element("p", { className: "quiet", textContent: "The file holds no whole saved step yet." }));
  main.append(controls, sliderRow, holder, notes);
  let overlay = null;
  for (const r of chosen ? [withIndex] : runs.filter(r => r.index !== runIndex).map(r => r.index)) {
    overlay = await overlayOf(r, chosen);
    if (overlay) { withIndex = r; break; }
  }
  if (!overlay) withIndex = chosen ? withIndex : null;
  if (withSelect) withSelect.querySelector("select").value = String(withText());

  // -- chart ------------------------------------------------------------------------
  const onChainage = Boolean(layout.arrays.chainage);
  const along = slices.length > 1 && slices[reach][0] ? ` along ${slices[reach][0]}` : "";
  const xLabel = onChainage ? `chainage${along} (${layout.header.unit})` : "node (file order, equal spacing)";
  const pointName = i => names[positions[from + i]];
  await loadEnvelope();
  const chart = new uPlot({
    width: chartWidth(main), height: HEIGHT,
    plugins: [thresholdLine()],
    cursor: { drag: { x: true, y: false } },
    // The value axis reaches the thresholds too, however far from the water they lie.
    scales: { x: { time: false }, y: { range: (u, min, max) => {
      for (const level of envelope.threshold || []) {
        if (level !== null) { min = min === null ? level : Math.min(min, level); max = max === null ? level : Math.max(max, level); }
      }
      return min === null ? [0, 1] : uPlot.rangeNum(min, max, 0.1, true);
    } } },
    series: [
      { label: onChainage ? "chainage" : "node",
        value: (u, v, si, i) => i === null || i === undefined ? "-" :
          `${pointName(i)}${onChainage ? ` at ${formatValue(x[i])} ${run.section.unit}` : ""}` },
      { label: `${overlay ? `${run.name}: ` : ""}maximum over the run`, stroke: "#9aa7b8", width: 1, value: (u, v) => shownValue(v) },
      { label: `${overlay ? `${run.name}: ` : ""}minimum over the run`, stroke: "#9aa7b8", width: 1, dash: [4, 3], value: (u, v) => shownValue(v) },
      { label: overlay ? `${run.name}: ${withUnit(run, variable)}` : withUnit(run, variable), stroke: "#1f5fa8",
        width: 2, value: (u, v) => shownValue(v), points: { show: x.length <= 200 } },
      ...(overlay ? [
        { label: `${overlay.run.name}: maximum over the run`, stroke: "#e0a39e", width: 1, dash: [6, 3],
          value: (u, v) => shownValue(v) },
        { label: `${overlay.run.name}: ${withUnit(overlay.run, overlay.variable)}`, stroke: "#b3261e", width: 2,
          value: (u, v) => shownValue(v), points: { show: x.length <= 200 } },
      ] : []),
    ],
    bands: [{ series: [1, 2], fill: "rgba(31, 95, 168, 0.10)" }],
    axes: [onChainage ? { label: xLabel }
                      : nodeAxis(xLabel, t => names[positions[from + t]], names.reduce((m, n) => Math.max(m, n.length), 0)),
           { label: withUnit(run, variable), size: 60 }],
  }, drawnData(), holder);
  const stopWidth = keepWidth(chart, main, HEIGHT);
  window.qorvelViewer.chart = chart;

  function redraw() {
    chart.setData(drawnData(), !zoomed());
    timeText.textContent = run.step_count ? `step ${step + 1} of ${run.step_count}: ${formatStep(run, step)}` : "";
    window.qorvelViewer.sectionStep = step;
  }
  const zoomed = () => chart.scales.x.min > x[0] || chart.scales.x.max < x[x.length - 1];

  function drawnData() {
    return [x, envelope.max, envelope.min, values, ...(overlay ? [overlay.max, overlay.values] : [])];
  }

  async function loadEnvelope() {
    const { arrays } = await frame(`api/runs/${runIndex}/envelope?variable=${variable}&order=section`);
    envelope.max = withGaps(arrays.max.subarray(from, to));
    envelope.min = withGaps(arrays.min.subarray(from, to));
    // With thresholds (view --above, --above-file), each node's level of this variable.
    envelope.threshold = arrays.threshold && arrays.threshold.subarray(from, to).some(Number.isFinite)
      ? withGaps(arrays.threshold.subarray(from, to)) : null;
    if (overlay) await overlay.loadEnvelope();
  }

  // Frames of steps, by block, so that playing asks the server a few times a second.
  const blocks = new Map();
  function block(first) {
    if (!blocks.has(first)) {
      const count = Math.min(BLOCK, run.step_count - first);
      blocks.set(first, frame(`api/runs/${runIndex}/section?variable=${variable}&first=${first}&count=${count}&reach=${reach}`)
        .then(({ header, arrays }) => ({ count: header.count, values: arrays.values })));
      while (blocks.size > 8) blocks.delete(blocks.keys().next().value);
    }
    return blocks.get(first);
  }
  async function valuesAt(k) {
    const first = k - (k % BLOCK);
    let got = await block(first);
    if (k - first >= got.count) { blocks.delete(first); got = await block(first); }
    const n = to - from;                       // only the reach shown travels
    const offset = (k - first) * n;
    return withGaps(got.values.subarray(offset, offset + n));
  }

  let shown = -1;
  async function showStep(k) {
    if (!run.step_count) return;
    step = Math.max(0, Math.min(k, run.step_count - 1));
    const wanted = step;
    const v = await valuesAt(wanted);
    if (wanted !== step) return;      // the slider moved on meanwhile
    values = v;
    if (overlay) overlay.values = await overlay.valuesAt(seconds(run, step));
    if (wanted !== step) return;
    shown = step;
    slider.value = step;
    redraw();
  }

  const playing = player({
    play, slider, stepCount: () => run.step_count, current: () => step, showStep, speed: () => fps, remember,
    counted: window.qorvelViewer,
    ahead: now => { if (now + BLOCK < run.step_count) block(now + BLOCK - ((now + BLOCK) % BLOCK)); },
    slid: k => { follow = k === run.step_count - 1; },
    ended: () => { follow = true; },
  });
  const stopPlaying = playing.stop;

  async function live(event) {
    if (overlay && event.run === overlay.index && event.kind === "steps") {
      overlay.run = context.runs[overlay.index];
      overlay.forget(event.from);
      await overlay.loadEnvelope();
      if (shown >= 0) overlay.values = await overlay.valuesAt(seconds(run, shown));
      redraw();
      return;
    }
    if (event.run !== runIndex || event.kind !== "steps") return;
    run = context.runs[runIndex];
    slider.max = Math.max(run.step_count - 1, 0);
    for (const first of [...blocks.keys()]) if (first + BLOCK > event.from) blocks.delete(first);
    await loadEnvelope();
    if (follow && !playing.playing()) await showStep(run.step_count - 1);
    else redraw();
  }

  // The other run along this run's nodes: each node paired by label (the k-th
  // use of a label with the k-th, as runs are compared), at the saved step of
  // the same time; nothing where it has no such node or time.
  async function overlayOf(b, asked) {
    if (b === null) return null;
    const runB = runs[b];
    const key = text => text.trimEnd().toLowerCase();
    const notDrawn = why => {
      if (asked) notes.append(element("p", { className: "note", textContent: `${runB.name} is not drawn over: ${why}.` }));
      return null;
    };
    const vb = runB.variables.findIndex(v => key(v) === key(run.variables[variable]));
    if (vb < 0) return notDrawn(`it has no variable ${run.variables[variable]}`);
    const [layoutB, namesB] = await Promise.all([frame(`api/runs/${b}/section_layout`), labels(runB)]);
    const occurrences = list => { const seen = new Map(); return list.map(n => { const k = key(n); seen.set(k, (seen.get(k) || 0) + 1); return `${k}\u0000${seen.get(k)}`; }); };
    const keysA = occurrences(names), positionOfB = new Map(occurrences(namesB).map((k, p) => [k, p]));
    const inSectionB = new Map(Array.from(layoutB.arrays.positions, (p, k) => [p, k]));
    const at = Array.from({ length: to - from }, (_, i) => {
      const p = positionOfB.get(keysA[positions[from + i]]);
      return p === undefined || !inSectionB.has(p) ? -1 : inSectionB.get(p);
    });
    if (at.every(k => k < 0)) return notDrawn("it shares no node of this section");
    const pick = array => withGaps(Float32Array.from(at, k => (k < 0 ? NaN : array[k])));
    const cache = new Map();
    const overlay = {
      run: runB, index: b, variable: vb, max: [], values: new Array(to - from).fill(null),
      async loadEnvelope() {
        const { arrays } = await frame(`api/runs/${b}/envelope?variable=${vb}&order=section`);
        overlay.max = pick(arrays.max);
      },
      forget(first) { for (const k of [...cache.keys()]) if (k + BLOCK > first) cache.delete(k); },
      async valuesAt(when) {
        const r = overlay.run;
        const k = Math.round((when - r.first_seconds) / r.interval_seconds);
        if (!(k >= 0 && k < r.step_count) || Math.abs(seconds(r, k) - when) > 1e-6 * Math.max(1, Math.abs(when)))
          return new Array(to - from).fill(null);
        const first = k - (k % BLOCK);
        if (!cache.has(first)) {
          cache.set(first, frame(`api/runs/${b}/section?variable=${vb}&first=${first}&count=${Math.min(BLOCK, r.step_count - first)}`));
          while (cache.size > 8) cache.delete(cache.keys().next().value);
        }
        const { header, arrays } = await cache.get(first);
        if (k - first >= header.count) { cache.delete(first); return new Array(to - from).fill(null); }
        const width = header.node_count;
        return pick(arrays.values.subarray((k - first) * width, (k - first + 1) * width));
      },
    };
    return overlay;
  }

  // Each node's threshold as a dashed line joining the nodes' levels along the
  // section (flat for one level per variable), broken where a node has none.
  // The points drawn are kept for the tests, in CSS pixels.
  function thresholdLine() {
    return {
      hooks: {
        draw: u => {
          const levels = envelope.threshold;
          window.qorvelViewer.sectionThreshold = levels && { levels: levels.slice(), drawn: [] };
          if (!levels) return;
          const ctx = u.ctx, ratio = devicePixelRatio;
          const { left, top, width, height } = u.bbox;
          const scale = u.series[3].scale;
          ctx.save();
          ctx.beginPath(); ctx.rect(left, top, width, height); ctx.clip();
          ctx.strokeStyle = "#444"; ctx.fillStyle = "#444";
          ctx.lineWidth = 1.5 * ratio;
          ctx.setLineDash([6 * ratio, 4 * ratio]);
          ctx.beginPath();
          let open = false, last = null;
          for (let i = 0; i < levels.length; i++) {
            if (levels[i] === null) { open = false; continue; }
            const px = u.valToPos(x[i], "x", true), py = u.valToPos(levels[i], scale, true);
            if (open) ctx.lineTo(px, py); else ctx.moveTo(px, py);
            // A node alone between gaps is a short flat mark, not nothing.
            if (!open && (i + 1 >= levels.length || levels[i + 1] === null)) ctx.lineTo(px + 6 * ratio, py);
            open = true;
            last = [px, py];
            window.qorvelViewer.sectionThreshold.drawn.push([px / ratio, py / ratio]);
          }
          ctx.stroke();
          if (last) {
            ctx.setLineDash([]);
            ctx.font = `${11 * ratio}px system-ui, sans-serif`;
            ctx.textAlign = "right";
            // On a patch of the page's own white, so the dashes do not run through it.
            const right = Math.min(last[0], left + width) - 4, w = ctx.measureText("threshold").width;
            ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
            ctx.fillRect(right - w - 2 * ratio, last[1] - 4 - 11 * ratio, w + 4 * ratio, 13 * ratio);
            ctx.fillStyle = "#444";
            ctx.fillText("threshold", right, last[1] - 6 * ratio);
          }
          ctx.restore();
        },
      },
    };
  }

  if (run.step_count) await showStep(step); else redraw();
  return { live, unmount: () => { stopPlaying(); chart.destroy(); stopWidth(); } };
}

