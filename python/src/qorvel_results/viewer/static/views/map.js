// The Map view: the nodes a network file places, in plan, coloured by a
// variable at the time slider's step, by its peak over the run, by the
// time above a threshold, or by the difference of two runs' peaks (B - A).
// Hover reads a node; a click opens its hydrograph. No background unless
// the viewer was given a tile URL.
import { frame, labels, local } from "../api.js";
import { formatDuration, formatStep, shownValue } from "../times.js";
import { choice, element, intParam, runChoice, variableChoice, withUnit } from "./controls.js";
import { binsOf, legend, palette, rangeOf } from "./map_colours.js";
import { PointCanvas } from "./map_points.js";
import { player } from "./player.js";

const HEIGHT = 560;
const BLOCK = 16;             // saved steps fetched at once while playing
const SPEEDS = [1, 2, 5, 10, 30, 60];
const MODES = { step: "value at the step", peak: "peak over the run", above: "time above the threshold",
                diff: "difference of peaks, B - A" };

function leafletStyle() {
  if (document.querySelector("[data-leaflet]")) return;   // the single-file page has it inlined
  document.head.append(element("link", { rel: "stylesheet", href: "static/vendor/leaflet/leaflet.css", dataset: { leaflet: "" } }));
}

export async function mount(main, params, context) {
  const L = await import("../vendor/leaflet/leaflet-src.esm.js");
  leafletStyle();
  const runs = context.runs;
  let a = intParam(params, "run", 0, runs.length);
  let b = intParam(params, "b", a === 0 && runs.length > 1 ? 1 : 0, runs.length);
  let run = runs[a];
  let variable = intParam(params, "variable", Math.max(0, run.variables.findIndex(v => /stage|level/i.test(v))),
                          run.variables.length);
  let mode = MODES[params.get("by")] ? params.get("by") : "step";
  if (mode === "diff" && runs.length < 2) mode = "peak";
  let step = Math.min(intParam(params, "step", Math.max(run.step_count - 1, 0)), Math.max(run.step_count - 1, 0));
  let fps = SPEEDS.includes(Number(params.get("fps"))) ? Number(params.get("fps")) : 10;
  const remember = () => context.setParams({ run: a, b, variable, by: mode, step, fps });
  const reopen = changes => context.open("map", { run: a, b, variable, by: mode, step, fps, ...changes });

  const layout = await frame("api/map");
  const { header, arrays } = layout;
  const count = header.count;
  const [x0, y0] = header.origin;
  // Plan coordinates go on a plain plane: latitude is y, longitude x.
  const lat = new Float64Array(count), lng = new Float64Array(count);
  for (let k = 0; k < count; k++) { lat[k] = y0 + arrays.y[k]; lng[k] = x0 + arrays.x[k]; }
  const positions = arrays[`positions_${a}`];
  const names = await labels(run);

  // -- controls -----------------------------------------------------------------
  const modes = Object.entries(MODES).filter(([key]) => key !== "diff" || runs.length > 1);
  const slider = element("input", { type: "range", name: "step", min: 0, max: Math.max(run.step_count - 1, 0), value: step });
  const timeText = element("span", { className: "time" });
  const play = element("button", { textContent: "play", name: "play" });
  const controls = element("div", { className: "controls" },
    runChoice(context, a, r => reopen({ run: r, step: runs[r].step_count - 1 }), runs.length > 1 && mode === "diff" ? "run A" : "run"),
    mode === "diff" ? runChoice(context, b, r => reopen({ b: r }), "run B", "b") : null,
    variableChoice(run, variable, v => reopen({ variable: v })),
    choice("colour by", modes, mode, m => reopen({ by: m }), "by"),
    mode === "step" ? choice("speed", SPEEDS.map(s => [s, `${s} steps/s`]), fps, v => { fps = Number(v); remember(); }, "fps") : null);
  const sliderRow = element("div", { className: "slider" }, play, slider, timeText);
  if (mode !== "step") sliderRow.style.display = "none";   // one picture, no time
  const holder = element("div", { className: "map", style: `height:${HEIGHT}px` });
  const key = element("div", { className: "map-legend" });
  const hover = element("div", { className: "map-hover", hidden: true });
  const notes = element("div");
  const crsNote = header.geographic ? `${header.crs}, shown in longitude and latitude`
                                    : `${header.crs}: drawn on a plain plane, no background`;
  notes.append(element("p", { className: "note", textContent: `${count} nodes of ${header.file.split(/[\\/]/).pop()} (${crsNote}); ` +
    "drag to pan, scroll to zoom, click a node for its hydrograph." }));
  if (header.unplaced[a]) {
    notes.append(element("p", { className: "note", textContent:
      `${header.unplaced[a]} nodes of ${run.name} have no place in the network file and are not drawn.` }));
  }
  main.append(controls, sliderRow, holder, notes);

  // -- the map --------------------------------------------------------------------
  const map = L.map(holder, { crs: header.geographic ? L.CRS.EPSG3857 : L.CRS.Simple, zoomSnap: 0.25,
                              minZoom: header.geographic ? 0 : -40, maxZoom: header.geographic ? 23 : 40,
                              zoomAnimation: false, fadeAnimation: false, markerZoomAnimation: false,
                              attributionControl: Boolean(header.tiles), preferCanvas: true });
  if (header.tiles && header.geographic) {
    L.tileLayer(header.tiles, { attribution: `background: ${new URL(header.tiles.replaceAll(/[{}]/g, "")).host}`, maxZoom: 23 }).addTo(map);
  }
  let south = Infinity, north = -Infinity, west = Infinity, east = -Infinity;
  for (let k = 0; k < count; k++) {
    south = Math.min(south, lat[k]); north = Math.max(north, lat[k]);
    west = Math.min(west, lng[k]); east = Math.max(east, lng[k]);
  }
  const pad = header.geographic ? 1e-4 : 1;
  map.fitBounds([[south - pad, west - pad], [north + pad, east + pad]], { padding: [20, 20] });
  holder.append(key, hover);
  const starts = arrays.line_start;
  const points = new PointCanvas(L, map, count, k => [lat[k], lng[k]], {
    starts, latLng: i => [y0 + arrays.line_y[i], x0 + arrays.line_x[i]] });
  points.place();
  points.drawLines();

  // -- colours ------------------------------------------------------------------------
  const unit = run.units[variable];
  const values = new Float32Array(count);        // what the colours show, per node
  const bins = new Uint8Array(count);
  const envelopeOf = async (index, v) => (await frame(`api/runs/${index}/envelope?variable=${v}`)).arrays;
  const inOrder = (source, pos) => { for (let k = 0; k < count; k++) values[k] = source[pos[k]]; return values; };
  let range = [0, 1], colours = palette("sequential"), title = withUnit(run, variable), format = shownValue;
  const envelope = await envelopeOf(a, variable);
  if (mode === "step") {
    const high = new Float32Array(count), low = new Float32Array(count);
    for (let k = 0; k < count; k++) { high[k] = envelope.max[positions[k]]; low[k] = envelope.min[positions[k]]; }
    const [lowest] = rangeOf(low), [, highest] = rangeOf(high);
    range = [lowest, highest];
  } else if (mode === "peak") {
    range = rangeOf(inOrder(envelope.max, positions));
    title = `peak of ${withUnit(run, variable)} over the run`;
  } else if (mode === "above") {
    if (!envelope.duration_above) {
      notes.prepend(element("p", { className: "note", textContent:
        `No threshold holds for ${run.variables[variable]}: ` + (local ? "give one in the form above (thresholds or a threshold file)."
          : "start the viewer with --above or --above-file.") }));
      values.fill(NaN);
    } else {
      for (let k = 0; k < count; k++) values[k] = envelope.duration_above[positions[k]] / 3600;
    }
    range = rangeOf(values);
    range[0] = Math.min(range[0], 0);
    title = `time above the threshold of ${run.variables[variable]} (h)`;
    format = v => formatDuration(v * 3600);
  } else {
    const other = runs[b];
    const vb = other.variables.indexOf(run.variables[variable]);
    if (vb < 0) throw new Error(`run B (${other.name}) has no variable ${run.variables[variable]}`);
    const peaksB = await envelopeOf(b, vb), positionsB = arrays[`positions_${b}`];
    for (let k = 0; k < count; k++) values[k] = peaksB.max[positionsB[k]] - envelope.max[positions[k]];
    colours = palette("diverging");
    range = rangeOf(values, true);
    title = `peak of ${run.variables[variable]}: ${other.name} - ${run.name}${unit ? ` (${unit})` : ""}`;
  }
  legend(key, colours, range, title, format);

  const state = { lat, lng, points, values, bins, range, mode, positions, step: null, drawMs: null };
  window.qorvelViewer.map = state;
  function paint() {
    const started = performance.now();
    binsOf(values, range, bins);
    points.colour(bins, colours);
    state.drawMs = performance.now() - started;
  }

  // -- steps ---------------------------------------------------------------------------
  const blocks = new Map();
  function block(first) {
    if (!blocks.has(first)) {
      const wanted = Math.min(BLOCK, run.step_count - first);
      blocks.set(first, frame(`api/runs/${a}/map_values?variable=${variable}&first=${first}&count=${wanted}`)
        .then(({ header: h, arrays: got }) => ({ count: h.count, values: got.values })));
      while (blocks.size > 8) blocks.delete(blocks.keys().next().value);
    }
    return blocks.get(first);
  }
  async function showStep(k) {
    if (!run.step_count) return;
    const began = performance.now();
    step = Math.max(0, Math.min(k, run.step_count - 1));
    const wanted = step, first = wanted - (wanted % BLOCK);
    let got = await block(first);
    if (wanted - first >= got.count) { blocks.delete(first); got = await block(first); }
    if (wanted !== step) return;      // the slider moved on meanwhile
    values.set(got.values.subarray((wanted - first) * count, (wanted - first + 1) * count));
    slider.value = step;
    timeText.textContent = `step ${step + 1} of ${run.step_count}: ${formatStep(run, step)}`;
    paint();
    state.step = step;
    state.stepMs = performance.now() - began;     // asked to drawn, for the bench
    requestAnimationFrame(() => { if (state.step === wanted) state.frameMs = performance.now() - began; });
  }

  const playing = player({
    play, slider, stepCount: () => run.step_count, current: () => step, showStep, speed: () => fps, remember,
    counted: state,
    ahead: now => { if (now + BLOCK < run.step_count) block(now + BLOCK - ((now + BLOCK) % BLOCK)); },
  });
  const stopPlaying = playing.stop;

  // -- hover and click ------------------------------------------------------------------
  const where = event => { const box = holder.getBoundingClientRect(); return [event.clientX - box.left, event.clientY - box.top]; };
  const reading = k => {
    const v = values[k];
    const shown = v !== v ? "no value" : mode === "above" ? formatDuration(v * 3600)
      : `${shownValue(v)}${unit ? ` ${unit}` : ""}`;
    return `${names[positions[k]]}: ${shown}`;
  };
  holder.addEventListener("mousemove", event => {
    const [px, py] = where(event);
    const k = points.nearest(px, py);
    state.hovered = k;
    holder.style.cursor = k >= 0 ? "pointer" : "";
    if (k < 0) { hover.hidden = true; return; }
    hover.hidden = false;
    hover.textContent = reading(k);
    hover.style.left = `${points.x[k] + 10}px`;
    hover.style.top = `${points.y[k] - 28}px`;
  });
  holder.addEventListener("mouseleave", () => { hover.hidden = true; });
  map.on("click", event => {
    const k = points.nearest(event.containerPoint.x, event.containerPoint.y);
    if (k < 0) return;
    stopPlaying();
    const s = mode === "diff"
      ? `${a}.${positions[k]}.${variable},${b}.${arrays[`positions_${b}`][k]}.${runs[b].variables.indexOf(run.variables[variable])}`
      : `${a}.${positions[k]}.${variable}`;
    context.open("hydrograph", { s, run: a, variable });
  });

  if (mode === "step") {
    if (run.step_count) await showStep(step);
    else notes.append(element("p", { className: "quiet", textContent: "The file holds no whole saved step yet." }));
  } else {
    paint();
  }

  async function live(event) {
    if (event.run !== a || event.kind !== "steps" || mode !== "step") return;
    run = context.runs[a];
    slider.max = Math.max(run.step_count - 1, 0);
    for (const first of [...blocks.keys()]) if (first + BLOCK > event.from) blocks.delete(first);
  }
  return { live, unmount: () => { stopPlaying(); points.remove(); map.remove(); } };
}
