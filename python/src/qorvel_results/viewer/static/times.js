// Times of saved steps on the page. The server gives each run the seconds of
// saved step 0 and between saved steps (from the package's exact step times);
// with a start date the axis shows dates and times, else hours from the start.

export function seconds(run, step) {
  return run.first_seconds + step * run.interval_seconds;
}

// Parsed once per run and start text: a hydrograph asks for every step's
// time, and parsing the date each time was most of drawing a long one.
const parsedStarts = new WeakMap();

function startEpoch(run) {
  if (run.start === null) return null;
  const known = parsedStarts.get(run);
  if (known !== undefined && known.text === run.start) return known.epoch;
  // The start is a wall-clock time without a zone: kept as UTC so nothing shifts it.
  const epoch = Date.parse(run.start + "Z") / 1000;
  parsedStarts.set(run, { text: run.start, epoch });
  return epoch;
}

// The x value of a step on a time axis: epoch seconds (absolute) or hours.
export function axisValue(run, step) {
  const epoch = startEpoch(run);
  const s = seconds(run, step);
  return epoch === null ? s / 3600 : epoch + s;
}

export function isAbsolute(run) {
  return run.start !== null;
}

function pad(n) { return String(n).padStart(2, "0"); }

export function formatAxisValue(absolute, value) {
  if (value === null || value === undefined || !Number.isFinite(value)) return "-";
  if (absolute) {
    const d = new Date(Math.round(value * 1000));
    const text = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
      `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
    return d.getUTCSeconds() ? `${text}:${pad(d.getUTCSeconds())}` : text;
  }
  return formatHours(value);
}

export function formatHours(hours) {
  const negative = hours < 0;
  let total = Math.round(Math.abs(hours) * 3600 * 1000) / 1000;
  const h = Math.floor(total / 3600); total -= h * 3600;
  const m = Math.floor(total / 60); const s = total - m * 60;
  const sec = s ? `:${s < 10 ? "0" : ""}${Number.isInteger(s) ? s : s.toFixed(3)}` : "";
  return `${negative ? "-" : ""}${h}:${pad(m)}${sec} h`;
}

export function formatStep(run, step) {
  if (step < 0) return "";
  return formatAxisValue(isAbsolute(run), axisValue(run, step));
}

// A value as an engineer writes it on a page: 3 decimals (12.346, 0.250). The
// charts keep every digit; downloads are the command line's tables.
export function shownValue(value) {
  value = numberOf(value);
  if (value === Infinity) return "\u221e";          // a run gone unstable: its extreme
  if (value === -Infinity) return "\u2212\u221e";
  if (value === null || value === undefined || !Number.isFinite(value)) return "";
  const text = Math.fround(value).toFixed(3);
  return text === "-0.000" ? "0.000" : text;
}

// A stored float32 as the shortest decimal that reads back as the same float32.
export function formatValue(value) {
  value = numberOf(value);
  if (value === Infinity) return "\u221e";          // a run gone unstable: its extreme
  if (value === -Infinity) return "\u2212\u221e";
  if (value === null || value === undefined || !Number.isFinite(value)) return "";
  const stored = Math.fround(value);
  for (let digits = 1; digits < 10; digits++) {
    const text = stored.toPrecision(digits);
    if (Math.fround(Number(text)) === stored) return String(Number(text));
  }
  return String(stored);
}

// A time given as seconds from the start of the run (null: none), as the axis shows times.
export function formatSeconds(run, fromStart) {
  if (fromStart === null || fromStart === undefined || !Number.isFinite(fromStart)) return "";
  const epoch = startEpoch(run);
  return formatAxisValue(epoch !== null, epoch === null ? fromStart / 3600 : epoch + fromStart);
}

// A length of time in seconds as hours and minutes ("3:19:42.405 h"); "" for none.
export function formatDuration(length) {
  if (length === null || length === undefined || !Number.isFinite(length)) return "";
  return formatHours(length / 3600);
}

// A number from the server's JSON, where one that is not finite travels as text.
export function numberOf(value) {
  return typeof value === "string" ? Number(value) : value;
}
