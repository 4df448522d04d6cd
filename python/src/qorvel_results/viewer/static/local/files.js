// Files the user opened (picked or dropped), sorted into runs as the
// command line takes them: a classic pair is the .zzl and .zzn of one name,
// files beside the runs (a .csv chainage, network or threshold file; a
// .geojson, .json or .gpkg network file) are told apart by the worker; any
// other file is taken for a combined file. Whatever cannot be a run is
// said in one line naming the file, mostly by the run library itself when
// it refuses to open it.

function extension(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

function stem(name) {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(0, dot)).toLowerCase();
}

// items: [{file: File, handle: FileSystemFileHandle or null}]
// Gives {entries: [{name, header, items}], sides: [item], refused: [{name, message}]}.
const SIDE_FILES = ["csv", "geojson", "json", "gpkg"];
export function sortIntoRuns(items) {
  const entries = [], refused = [], sides = [];
  const pairs = new Map();
  for (const item of items) {
    const kind = extension(item.file.name);
    if (kind === "zzl" || kind === "zzn") {
      const key = stem(item.file.name);
      if (!pairs.has(key)) pairs.set(key, {});
      const pair = pairs.get(key);
      if (pair[kind]) refused.push({ name: item.file.name, message: `${item.file.name}: opened twice` });
      else pair[kind] = item;
    } else if (SIDE_FILES.includes(kind)) {
      sides.push(item);
    } else {
      entries.push({ name: item.file.name, header: item.file.name, items: [item] });
    }
  }
  for (const pair of pairs.values()) {
    // A file without its partner is opened alone: the library names what is missing.
    const first = pair.zzl || pair.zzn;
    entries.push({ name: first.file.name, header: first.file.name, items: [pair.zzl, pair.zzn].filter(Boolean) });
  }
  return { entries, sides, refused };
}

// Whether the browser can read a picked file again (Chromium's File System
// Access API), so a run still being written is followed.
export function canFollow() {
  return typeof window.showOpenFilePicker === "function";
}

export async function pickWithHandles() {
  const handles = await window.showOpenFilePicker({ multiple: true });
  return Promise.all(handles.map(async handle => ({ file: await handle.getFile(), handle })));
}
