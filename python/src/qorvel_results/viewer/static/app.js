// The viewer's shell: the views, their addresses, and the live channel.
//
// Every view lives at #/<view>?<parameters>, so an address reproduces what
// was on screen. Views re-read only what a live event says has changed.
import { json, local } from "./api.js";
import { mountOpening } from "./local/opening.js";
import { numberOf } from "./times.js";
import * as overview from "./views/overview.js";
import * as hydrograph from "./views/hydrograph.js";
import * as section from "./views/section.js";
import * as peaks from "./views/peaks.js";
import * as compare from "./views/compare.js";
import * as map from "./views/map.js";

const VIEWS = { overview, hydrograph, section, peaks, compare, map };
const TITLES = { overview: "Runs", hydrograph: "Hydrographs", section: "Long section",
                 peaks: "Peak table", compare: "Compare", map: "Map" };
// Views offered only with what they need: the map, a network file.
const OFFERED = { map: () => state.map };

const state = { runs: [], current: null, name: null, map: false };
window.qorvelViewer = state;   // for the browser tests and a curious engineer's console

function parseHash() {
  const hash = location.hash.replace(/^#\/?/, "");
  const [name, search] = hash.split("?");
  const offered = VIEWS[name] && (!OFFERED[name] || OFFERED[name]());
  return { name: offered ? name : "overview", params: new URLSearchParams(search || "") };
}

export function address(name, params) {
  const search = new URLSearchParams(params).toString();
  return `#/${name}${search ? "?" + search : ""}`;
}

function renderNav(name) {
  const nav = document.getElementById("nav");
  nav.replaceChildren(...Object.keys(VIEWS).filter(key => !OFFERED[key] || OFFERED[key]()).map(key => {
    const a = document.createElement("a");
    a.href = address(key, {});
    a.textContent = TITLES[key];
    if (key === name) a.className = "here";
    return a;
  }));
}

const context = {
  get runs() { return state.runs; },
  run(index) { return state.runs[index] || state.runs[0]; },
  // A view's parameters changed: the address follows without re-drawing the view.
  setParams(params) {
    history.replaceState(null, "", address(state.name, params));
  },
  open(name, params) { location.hash = address(name, params); },
  async refreshRuns() { await loadRuns(); return state.runs; },
};

async function show() {
  const { name, params } = parseHash();
  if (state.current && state.current.unmount) state.current.unmount();
  state.current = null;
  state.chart = null;          // the last view's chart is no longer on the page
  state.name = name;
  renderNav(name);
  const main = document.getElementById("view");
  main.replaceChildren();
  main.classList.toggle("stale", name !== "overview" && state.runs.some(run => run.replaced));
  document.title = `${TITLES[name]} - qorvel-results viewer`;
  try {
    state.current = await VIEWS[name].mount(main, params, context);
  } catch (error) {
    main.innerHTML = "";
    const p = document.createElement("p");
    p.className = "error";
    p.textContent = `This view could not be drawn: ${error.message}`;
    main.append(p);
  }
}

async function loadRuns() {
  const answer = await json("api/runs");
  state.runs = answer.runs;
  state.map = Boolean(answer.map);
  for (const run of state.runs) {
    for (const key of ["time_step", "save_interval", "first_seconds", "interval_seconds"]) run[key] = numberOf(run[key]);
  }
}

function banner(text, action) {
  const element = document.getElementById("banner");
  if (!text) { element.hidden = true; return; }
  element.hidden = false;
  element.textContent = text;
  if (action) {
    const button = document.createElement("button");
    button.textContent = action.label;
    button.onclick = action.run;
    element.append(button);
  }
}

function openLive() {
  const indicator = document.getElementById("live-state");
  if (local) {
    // Runs read in this page: events come from the worker's looks at files
    // picked with the File System Access API.
    local.onEvent(takeEvent);
    const opening = mountOpening(document.getElementById("opening"), local, async (opened, followed) => {
      indicator.textContent = followed ? "following the files" : "files as opened";
      indicator.className = followed ? "on" : "off";
      await loadRuns();
      if (opened.length && !followed) {
        banner("This browser gives the page the files as they were when opened, so new steps of a " +
               "run still being written do not appear.", { label: "Open the files again",
               run: () => document.getElementById("open-files").click() });
      } else banner(null);
      show();
    }, async () => { await loadRuns(); show(); });
    state.open = opening.take;   // for the browser tests
    state.settings = opening.settings;
    indicator.textContent = "no run open";
    indicator.className = "off";
    return;
  }
  const source = new EventSource("api/live");
  source.addEventListener("hello", () => { indicator.textContent = "live"; indicator.className = "on"; });
  source.onerror = () => { indicator.textContent = "server not answering"; indicator.className = "off"; };
  source.onmessage = message => takeEvent(JSON.parse(message.data));
}

// An event of the live channel, or of the local back end's looks.
async function takeEvent(event) {
  await loadRuns();
  const run = state.runs[event.run];
  if (event.kind === "rewritten") {
    banner(`${run.name} was rewritten by the simulation: the views show the new file.`,
           { label: "OK", run: () => banner(null) });
    show();
    return;
  }
  if (event.kind === "replaced") {
    banner(event.rewriting
      ? `${run.name} is being written afresh by the simulation: the views follow once it holds the run again. ` +
        "What is drawn below is no longer in the file."
      : `${run.name} now holds a different run (other nodes or variables). What is drawn below is no longer in the file.`);
    if (state.name !== "overview") document.getElementById("view").classList.add("stale");
  } else if (event.kind === "deleted") {
    banner(event.message ? `${run.name}: ${event.message}.` : null);
  } else if (event.kind === "trouble") {
    banner(event.message ? `${run.name} cannot be read just now: ${event.message}` : null);
  }
  if (state.current && state.current.live) state.current.live(event);
}

addEventListener("hashchange", show);
await loadRuns();
openLive();
show();
