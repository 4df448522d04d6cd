// The map's nodes and lines, drawn on canvases of our own above the map's
// panes: tens of thousands of nodes redraw in a few milliseconds, which
// one vector layer per node would not. Each node's place at zoom 0 is
// worked out once; a view's place is that times the zoom's scale plus an
// offset, so panning and zooming cost a multiply per node.

import { NO_VALUE, NO_VALUE_COLOUR } from "./map_colours.js";

const RADIUS = 4;           // of a node, in CSS pixels
const LINE = "#8592a3";
const RIM = "rgb(52, 62, 74)";

// A CSS colour "rgb(r, g, b)" or "#rrggbb" as one opaque pixel of an ImageData's Uint32Array.
function packed(colour) {
  const [r, g, b] = colour.startsWith("#") ? [1, 3, 5].map(i => parseInt(colour.slice(i, i + 2), 16))
                                           : colour.slice(4, -1).split(",").map(Number);
  const little = new Uint8Array(new Uint32Array([0x01020304]).buffer)[0] === 4;
  return little ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

// The pixels of a disc of radius r around a centre, as offsets in an image
// of this width, with those of its outermost ring marked as the rim.
function discStamp(r, width) {
  const reach = Math.ceil(r), dx = [], dy = [], offsets = [], rim = [];
  for (let j = -reach; j <= reach; j++) {
    for (let i = -reach; i <= reach; i++) {
      const d = Math.hypot(i, j);
      if (d > r) continue;
      dx.push(i); dy.push(j); offsets.push(j * width + i); rim.push(d > r - 1);
    }
  }
  return { reach, dx, dy, offsets, rim };
}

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

  // Each node stamped as a disc with a dark rim straight into the canvas's
  // pixels, then put in one go: a browser without a GPU rasterises tens of
  // thousands of canvas arcs far slower than this writes them.
  drawPoints() {
    const canvas = this.pointCanvas;
    const context = this._fit(canvas);
    if (!this.bins) return;
    const width = canvas.width, height = canvas.height;
    if (!this.image || this.image.width !== width || this.image.height !== height) {
      this.image = context.createImageData(width, height);
      this.pixels = new Uint32Array(this.image.data.buffer);
      this.stamp = discStamp(RADIUS * (window.devicePixelRatio || 1), width);
    }
    const { pixels, stamp, bins, x, y } = this;
    const colours = this.colours.map(packed);
    const none = packed(NO_VALUE_COLOUR), rim = packed(RIM);
    const ratio = window.devicePixelRatio || 1, reach = stamp.reach;
    pixels.fill(0);
    for (let k = 0; k < this.count; k++) {
      const cx = Math.round(x[k] * ratio), cy = Math.round(y[k] * ratio);
      if (cx < -reach || cy < -reach || cx >= width + reach || cy >= height + reach) continue;
      const fill = bins[k] === NO_VALUE ? none : colours[bins[k]];
      const inside = cx >= reach && cy >= reach && cx < width - reach && cy < height - reach;
      const centre = cy * width + cx;
      for (let i = 0; i < stamp.offsets.length; i++) {
        if (!inside) {
          const px = cx + stamp.dx[i], py = cy + stamp.dy[i];
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
        }
        pixels[centre + stamp.offsets[i]] = stamp.rim[i] ? rim : fill;
      }
    }
    context.putImageData(this.image, 0, 0);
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
