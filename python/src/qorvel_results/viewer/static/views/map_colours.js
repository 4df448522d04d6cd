// The Map view's colours: a value to one of BINS colours over a range, and
// the legend that says what they mean. Few colours, so that a frame fills
// one path per colour instead of setting a colour per node.

export const BINS = 64;
export const NO_VALUE = 255;          // a node with no value (NaN): grey
export const NO_VALUE_COLOUR = "#b8bec7";

// Sequential (low to high, dark blue to yellow) and diverging (negative
// blue, zero white, positive red) ramps, as stops between 0 and 1.
const RAMPS = {
  sequential: ["#30123b", "#3e378f", "#4662d7", "#36a8f9", "#1ae4b6", "#72fe5e", "#c8ef34", "#faba39", "#f66b19", "#c42503", "#7a0403"],
  diverging: ["#2166ac", "#4393c3", "#92c5de", "#d1e5f0", "#f7f7f7", "#fddbc7", "#f4a582", "#d6604d", "#b2182b"],
};

function rgb(hex) {
  return [1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16));
}

// BINS colours along a ramp, as CSS text.
export function palette(kind) {
  const stops = RAMPS[kind].map(rgb);
  return Array.from({ length: BINS }, (_, b) => {
    const t = (b + 0.5) / BINS * (stops.length - 1);
    const i = Math.min(Math.floor(t), stops.length - 2), f = t - i;
    const [r, g, bl] = [0, 1, 2].map(c => Math.round(stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
    return `rgb(${r}, ${g}, ${bl})`;
  });
}

// The range of finite values; a diverging range is symmetric about zero.
export function rangeOf(values, diverging) {
  let low = Infinity, high = -Infinity;
  for (const v of values) if (Number.isFinite(v)) { if (v < low) low = v; if (v > high) high = v; }
  if (low > high) return [0, 1];
  if (diverging) { const m = Math.max(Math.abs(low), Math.abs(high)) || 1; return [-m, m]; }
  return low === high ? [low - 0.5, high + 0.5] : [low, high];
}

// The colour of each value: a bin from 0 to BINS-1, NO_VALUE for NaN.
// Values past the range take its end colour (an infinity too).
export function binsOf(values, [low, high], out) {
  const scale = BINS / (high - low);
  for (let k = 0; k < values.length; k++) {
    const v = values[k];
    if (v !== v) { out[k] = NO_VALUE; continue; }
    const b = Math.floor((v - low) * scale);
    out[k] = b < 0 ? 0 : b >= BINS ? BINS - 1 : b;
  }
  return out;
}

// The legend: a bar of the colours with the range's ends and middle, and
// what the colour is of, with its unit.
export function legend(element, colours, [low, high], title, format) {
  const bar = document.createElement("canvas");
  bar.width = BINS * 4; bar.height = 12; bar.className = "bar";
  const context = bar.getContext("2d");
  colours.forEach((c, b) => { context.fillStyle = c; context.fillRect(b * 4, 0, 4, 12); });
  const ends = document.createElement("div");
  ends.className = "ends";
  for (const v of [low, (low + high) / 2, high]) {
    const span = document.createElement("span");
    span.textContent = format(v);
    ends.append(span);
  }
  const heading = document.createElement("div");
  heading.className = "title";
  heading.textContent = title;
  const none = document.createElement("div");
  none.className = "none";
  none.innerHTML = `<i style="background:${NO_VALUE_COLOUR}"></i> no value`;
  element.replaceChildren(heading, bar, ends, none);
}
