// The map's nodes and lines, drawn on canvases of our own above the map's
// panes: tens of thousands of nodes redraw in a few milliseconds, which
// one vector layer per node would not. Each node's place at zoom 0 is
// worked out once; a view's place is that times the zoom's scale plus an
// offset, so panning and zooming cost a multiply per node.

import { BINS, NO_VALUE, NO_VALUE_COLOUR } from "./map_colours.js";

const RADIUS = 4;           // of a node, in CSS pixels
const LINE = "#8592a3";

export class PointCanvas {
  // latLng(k) gives node k's [lat, lng]; lines: { starts, latLng(i) } of their vertices.
  constructor(L, map, count, latLng, lines) {
    this.map = map;
    this.count = count;
    const projected = k => map.project(latLng(k), 0);
    this.zeroX = new Float64Array(count);
    this.zeroY = new Float64Array(count);
    for (let k = 0; k < count; k++) { const p = projected(k); this.zeroX[k] = p.x; this.zeroY[k] = p.y; }
    this.lines = lines;
    const vertices = lines.starts[lines.starts.length - 1];
    this.lineZeroX = new Float64Array(vertices);
    this.lineZeroY = new Float64Array(vertices);
    for (let i = 0; i < vertices; i++) { const p = map.project(lines.latLng(i), 0); this.lineZeroX[i] = p.x; this.lineZeroY[i] = p.y; }
    this.x = new Float32Array(count);   // container pixels of the current view
    this.y = new Float32Array(count);
    this.order = new Uint32Array(count);
    this.lineCanvas = this._canvas(map, 440);
    this.pointCanvas = this._canvas(map, 450);
    this.bins = null;
    this.colours = null;
    this._onView = () => { this.place(); this.drawLines(); this.drawPoints(); };
    map.on("move zoom viewreset resize", this._onView);
  }

  _canvas(map, z) {
    const canvas = document.createElement("canvas");
    canvas.style.cssText = `position:absolute;left:0;top:0;pointer-events:none;z-index:${z}`;
    map.getContainer().append(canvas);
    return canvas;
  }

  _fit(canvas) {
    const size = this.map.getSize(), ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(size.x * ratio) || canvas.height !== Math.round(size.y * ratio)) {
      canvas.width = Math.round(size.x * ratio); canvas.height = Math.round(size.y * ratio);
      canvas.style.width = `${size.x}px`; canvas.style.height = `${size.y}px`;
    }
    const context = canvas.getContext("2d");
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, size.x, size.y);
    return context;
  }

  // Scale and offset from zoom-0 pixels to the container's, for this view.
  _transform() {
    const map = this.map;
    // Container = project(zoom) - pixel origin + the panes' offset, unrounded
    // (Leaflet's latLngToContainerPoint rounds to whole pixels).
    const scale = map.getZoomScale(map.getZoom(), 0);
    const origin = map.getPixelOrigin(), pane = map.layerPointToContainerPoint([0, 0]);
    return [scale, pane.x - origin.x, pane.y - origin.y];
  }

  place() {
    const [scale, dx, dy] = this._transform();
    for (let k = 0; k < this.count; k++) {
      this.x[k] = this.zeroX[k] * scale + dx;
      this.y[k] = this.zeroY[k] * scale + dy;
    }
  }

  drawLines() {
    const context = this._fit(this.lineCanvas);
    const starts = this.lines.starts;
    if (starts.length < 2) return;
    const [scale, dx, dy] = this._transform();
    context.strokeStyle = LINE;
    context.lineWidth = 1.5;
    context.beginPath();
    for (let l = 0; l + 1 < starts.length; l++) {
      for (let i = starts[l]; i < starts[l + 1]; i++) {
        const x = this.lineZeroX[i] * scale + dx, y = this.lineZeroY[i] * scale + dy;
        if (i === starts[l]) context.moveTo(x, y); else context.lineTo(x, y);
      }
    }
    context.stroke();
  }

  // bins: a colour per node (map_colours.binsOf); colours: BINS CSS colours.
  colour(bins, colours) {
    this.bins = bins;
    this.colours = colours;
    this.drawPoints();
  }

  // One path per colour: the nodes sorted by bin (a counting sort), those
  // outside the view skipped.
  drawPoints() {
    const context = this._fit(this.pointCanvas);
    if (!this.bins) return;
    const size = this.map.getSize();
    const counts = new Uint32Array(256 + 1);
    const { bins, x, y, order } = this;
    for (let k = 0; k < this.count; k++) counts[bins[k] + 1]++;
    for (let b = 1; b <= 256; b++) counts[b] += counts[b - 1];
    const next = counts.slice(0, 256);
    for (let k = 0; k < this.count; k++) order[next[bins[k]]++] = k;
    const r = RADIUS, w = size.x + r, h = size.y + r;
    context.lineWidth = 0.75;
    context.strokeStyle = "rgba(29, 39, 51, 0.55)";
    for (const b of [NO_VALUE, ...Array.from({ length: BINS }, (_, i) => i)]) {
      const from = counts[b], to = counts[b + 1];
      if (from === to) continue;
      context.fillStyle = b === NO_VALUE ? NO_VALUE_COLOUR : this.colours[b];
      context.beginPath();
      for (let i = from; i < to; i++) {
        const k = order[i], px = x[k], py = y[k];
        if (px < -r || py < -r || px > w || py > h) continue;
        context.moveTo(px + r, py);
        context.arc(px, py, r, 0, 2 * Math.PI);
      }
      context.fill();
      context.stroke();
    }
  }

  // The node drawn nearest a container point, within reach of a pointer; -1 if none.
  nearest(px, py, reach = RADIUS + 4) {
    let best = -1, bestDistance = reach * reach;
    for (let k = 0; k < this.count; k++) {
      const dx = this.x[k] - px, dy = this.y[k] - py, d = dx * dx + dy * dy;
      if (d <= bestDistance) { best = k; bestDistance = d; }
    }
    return best;
  }

  remove() {
    this.map.off("move zoom viewreset resize", this._onView);
    this.lineCanvas.remove();
    this.pointCanvas.remove();
  }
}
