// What every chart of the viewer shares: colours, sizing, zoom and pan.
import uPlot from "./vendor/uplot/uPlot.esm.js";

export { uPlot };

// Ten colours that stay apart, and four dash patterns: forty series stay distinct.
const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                 "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"];
const DASHES = [[], [8, 4], [2, 3], [10, 3, 2, 3]];

export function look(i) {
  return { stroke: COLOURS[i % COLOURS.length], dash: DASHES[Math.floor(i / COLOURS.length) % DASHES.length] };
}

// The width inside the element's padding: a chart as wide as the padding box
// would push the page sideways by the padding.
export function chartWidth(element) {
  const style = getComputedStyle(element);
  const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  return Math.max(320, Math.floor((element.clientWidth || document.body.clientWidth) - padding) - 2);
}

// Wheel zooms the time (x) axis about the cursor; shift-drag pans it.
export function zoomAndPan() {
  return {
    hooks: {
      ready: u => {
        const over = u.over;
        over.addEventListener("wheel", event => {
          event.preventDefault();
          const { min, max } = u.scales.x;
          if (min === null || max === null) return;
          const at = u.posToVal(event.offsetX, "x");
          const factor = event.deltaY < 0 ? 0.8 : 1.25;
          u.setScale("x", { min: at - (at - min) * factor, max: at + (max - at) * factor });
        }, { passive: false });
        over.addEventListener("mousedown", event => {
          if (!event.shiftKey) return;
          event.stopPropagation();
          const x0 = event.clientX, { min, max } = u.scales.x;
          const perPixel = (max - min) / u.bbox.width * devicePixelRatio;
          const move = e => {
            const shift = (e.clientX - x0) * perPixel;
            u.setScale("x", { min: min - shift, max: max - shift });
          };
          const up = () => { removeEventListener("mousemove", move); removeEventListener("mouseup", up); };
          addEventListener("mousemove", move);
          addEventListener("mouseup", up);
        }, true);
      },
    },
  };
}

// Charts follow the window's width.
export function keepWidth(chart, element, height) {
  const resize = () => chart.setSize({ width: chartWidth(element), height });
  addEventListener("resize", resize);
  return () => removeEventListener("resize", resize);
}

// Typed values as uPlot wants them: NaN becomes a gap.
export function withGaps(values) {
  const out = new Array(values.length);
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    out[i] = Number.isFinite(v) ? v : null;   // no line through NaN or an infinity; the peak table names it
  }
  return out;
}

// An x axis of nodes in order, labelled by node: whole positions only, far
// enough apart for the longest label.
export function nodeAxis(label, nameAt, longest) {
  return {
    label,
    space: Math.max(40, 7 * longest + 14),
    incrs: [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000],
    values: (u, ticks) => ticks.map(t => (Number.isInteger(t) ? nameAt(t) ?? "" : "")),
  };
}
