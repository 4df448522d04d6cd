// Opening files in the page that reads runs itself: a file picker, a drop
// anywhere on the page, one line per file that cannot be opened, and live
// following where the browser can read a picked file again.
import { sortIntoRuns, canFollow, pickWithHandles } from "./files.js";

// Seconds between looks at runs picked with the File System Access API.
const LOOK_SECONDS = 1;

// Returns {take(items), settings(given)}: opens [{file, handle}] as the
// picker and a drop do; applies the form's texts. changed(): the runs'
// settings or the map changed, so the views draw again.
export function mountOpening(element, backend, opened, changed) {
  const live = [];   // {run, handles, stamps}
  element.replaceChildren();
  element.className = "opening";
  element.hidden = false;

  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.id = "open-files";
  input.title = "a .zzl and .zzn pair, or a combined file";
  const label = document.createElement("label");
  label.textContent = "Open run files ";
  label.append(input);
  element.append(label);

  if (canFollow()) {
    const follow = document.createElement("button");
    follow.textContent = "Open and follow as they are written";
    follow.onclick = async () => {
      let items;
      try { items = await pickWithHandles(); } catch (_) { return; }   // the user cancelled
      await take(items);
    };
    element.append(follow);
  }
  const note = document.createElement("span");
  note.className = "quiet";
  note.textContent = " or drop them on the page. Nothing leaves this computer.";
  element.append(note);
  const form = settingsForm(async given => {
    const answer = await backend.settings(given);
    said(answer.refused, answer.notes);
    await changed();
  }, file => take([{ file, handle: null }]));
  element.append(form);
  const problems = document.createElement("ul");
  problems.id = "open-problems";
  problems.className = "error";
  const notes = document.createElement("ul");
  notes.id = "open-notes";
  notes.className = "quiet";
  element.append(problems, notes);

  function said(refused, noted) {
    const lines = (list, text) => list.replaceChildren(...text.map(line => {
      const li = document.createElement("li");
      li.textContent = line;
      return li;
    }));
    lines(problems, refused.map(r => r.message));
    lines(notes, noted || []);
  }

  async function take(items) {
    const { entries, sides, refused } = sortIntoRuns(items);
    const answer = await backend.open(entries.map(e => ({ name: e.name, header: e.header,
                                                           files: e.items.map(i => i.file) })),
                                      sides.map(side => side.file));
    said(refused.concat(answer.refused), answer.notes);
    if (!entries.length) { await changed(); return; }   // only files beside the runs
    answer.opened.forEach(run => {
      const entry = entries.find(e => e.name === run.name);
      const handles = entry.items.map(i => i.handle);
      if (handles.every(Boolean)) live.push({ run: run.index, handles, stamps: stampsOf(entry.items.map(i => i.file)) });
    });
    const followed = answer.opened.length > 0 && answer.opened.every(run => live.some(l => l.run === run.index));
    await opened(answer.opened, followed);
  }

  input.onchange = () => take(Array.from(input.files, file => ({ file, handle: null })));
  addEventListener("dragover", event => event.preventDefault());
  addEventListener("drop", async event => {
    event.preventDefault();
    const transfer = event.dataTransfer;
    const items = [];
    for (const item of Array.from(transfer.items || [])) {
      // Chromium hands out a re-readable handle for a dropped file too.
      let handle = null;
      if (item.kind === "file" && typeof item.getAsFileSystemHandle === "function") {
        try { handle = await item.getAsFileSystemHandle(); } catch (_) { handle = null; }
      }
      const file = item.getAsFile();
      if (file) items.push({ file, handle: handle && handle.kind === "file" ? handle : null });
    }
    if (!items.length) for (const file of Array.from(transfer.files)) items.push({ file, handle: null });
    await take(items);
  });

  // Live runs: read the files again each second, and have the worker look
  // when a size or time changed.
  setInterval(async () => {
    const changed = [];
    for (const item of live) {
      let files;
      try { files = await Promise.all(item.handles.map(h => h.getFile())); } catch (_) { continue; }
      const stamps = stampsOf(files);
      if (stamps !== item.stamps) { item.stamps = stamps; changed.push({ run: item.run, files }); }
    }
    if (changed.length) await backend.look(changed);
  }, LOOK_SECONDS * 1000);
  return { take, settings: form.apply };
}

// The server viewer's --start, --units, --above, --above-file and --crs,
// as a small form: texts as the command line takes them, and a threshold
// file (also taken when dropped beside the runs).
function settingsForm(apply, takeFile) {
  const details = document.createElement("details");
  details.id = "run-settings";
  const summary = document.createElement("summary");
  summary.textContent = "Start date, units, thresholds, map CRS";
  details.append(summary);
  const fields = [
    ["start", "start", "2024-05-01T06:00", "date and time of the runs' start: times are shown as dates"],
    ["units", "units", "Stage=m, Flow=m3/s", "NAME=UNIT of variables, separated by commas"],
    ["above", "thresholds", "Stage=31.5", "VARIABLE=LEVEL or LEVEL, separated by commas"],
    ["crs", "network CRS", "EPSG:32630", "the network's CRS when its file names none"],
  ];
  const inputs = {};
  for (const [name, text, example, help] of fields) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    Object.assign(input, { name, placeholder: example, title: help, size: 18 });
    inputs[name] = input;
    label.append(`${text} `, input);
    details.append(label, " ");
  }
  const file = document.createElement("input");
  Object.assign(file, { type: "file", name: "above-file", accept: ".csv",
                        title: "a CSV file node,variable,threshold (an empty node holds for every node)" });
  file.onchange = () => { if (file.files.length) takeFile(file.files[0]); };
  const fileLabel = document.createElement("label");
  fileLabel.append("threshold file ", file);
  const button = document.createElement("button");
  button.textContent = "Apply";
  button.name = "apply-settings";
  const go = () => apply(Object.fromEntries(Object.entries(inputs).map(([k, input]) => [k, input.value])));
  button.onclick = go;
  details.append(fileLabel, " ", button);
  details.apply = async given => {
    for (const [k, v] of Object.entries(given)) inputs[k].value = v;
    await go();
  };
  return details;
}

function stampsOf(files) {
  return files.map(f => `${f.size}/${f.lastModified}`).join(" ");
}
