// A long series thinned to what a chart of a given width can show, by the
// server's rule (columns.py): the steps cut into at most `width` runs of
// equal length, one per pixel column; each keeps its lowest and highest value
// at their own steps and its first NaN (so a gap stays a gap), in time order.
// The earliest step wins a tie. For answers that come whole (the page that
// reads runs itself); the server thins its own.

export function columnLength(count, width) {
  return Math.max(Math.ceil(count / Math.max(width, 1)), 1);
}

// {steps: Int32Array, values: Float32Array} of the points to draw, steps
// counted from `first`; null when every value fits already.
export function thinned(values, width, first = 0) {
  const count = values.length;
  if (count <= 2 * Math.max(width, 1)) return null;
  const k = columnLength(count, width);
  const steps = [];
  for (let begin = 0; begin < count; begin += k) {
    const end = Math.min(begin + k, count);
    let low = -1, high = -1, gap = -1;
    for (let i = begin; i < end; i++) {
      const v = values[i];
      if (v !== v) { if (gap < 0) gap = i; continue; }
      if (low < 0 || v < values[low]) low = i;
      if (high < 0 || v > values[high]) high = i;
    }
    const picks = [low, high, gap].filter(i => i >= 0).sort((a, b) => a - b);
    picks.forEach((i, j) => { if (j === 0 || i !== picks[j - 1]) steps.push(i); });
  }
  const out = new Float32Array(steps.length);
  steps.forEach((i, j) => { out[j] = values[i]; });
  return { steps: Int32Array.from(steps, i => i + first), values: out };
}
