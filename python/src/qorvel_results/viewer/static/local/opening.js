// Opening files in the page that reads runs itself: a file picker, a drop
// anywhere on the page, one line per file that cannot be opened, and live
// following where the browser can read a picked file again.
import { sortIntoRuns, canFollow, pickWithHandles } from "./files.js";

// Seconds between looks at runs picked with the File System Access API.
const LOOK_SECONDS = 1;

// Returns {take(items)}: opens [{file, handle}] as the picker and a drop do.
export function mountOpening(element, backend, opened) {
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
  const problems = document.createElement("ul");
  problems.id = "open-problems";
  problems.className = "error";
  element.append(problems);

  async function take(items) {
    const { entries, chainage, refused } = sortIntoRuns(items);
    const answer = await backend.open(entries.map(e => ({ name: e.name, header: e.header,
                                                           files: e.items.map(i => i.file) })),
                                      chainage ? chainage.file : null);
    problems.replaceChildren(...refused.concat(answer.refused).map(r => {
      const li = document.createElement("li");
      li.textContent = r.message;
      return li;
    }));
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
  return { take };
}

function stampsOf(files) {
  return files.map(f => `${f.size}/${f.lastModified}`).join(" ");
}
