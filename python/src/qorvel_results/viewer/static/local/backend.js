// The page's second back end: the run library's WebAssembly module in a
// worker (worker.js), reading files the user opened. It takes the addresses
// the views send the server and gives back the same JSON and frames.

// The worker's script: inlined in the single-file page (an element holding
// the module and worker.js), else worker.js beside this file, which loads
// the module itself.
function workerUrl() {
  const inline = document.getElementById("qorvel-worker");
  if (inline) return URL.createObjectURL(new Blob([inline.textContent], { type: "text/javascript" }));
  return new URL("worker.js", import.meta.url);
}

export class LocalBackend {
  constructor(RequestError) {
    this.RequestError = RequestError;
    this.worker = new Worker(workerUrl());
    this.waiting = new Map();
    this.next = 1;
    this.listeners = [];
    this.worker.onmessage = message => {
      const reply = message.data;
      const pending = this.waiting.get(reply.id);
      if (!pending) return;
      this.waiting.delete(reply.id);
      if (reply.error) pending.reject(new this.RequestError(reply.error.status, reply.error.message));
      else pending.resolve(reply);
    };
    this.worker.onerror = event => {
      const error = new this.RequestError(500, `the reader stopped: ${event.message}`);
      for (const pending of this.waiting.values()) pending.reject(error);
      this.waiting.clear();
    };
  }

  call(message) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.worker.postMessage({ id, ...message });
    });
  }

  async json(path) { return (await this.call({ ask: path })).answer; }
  async frame(path) { return (await this.call({ ask: path })).frame; }

  // Runs to open: [{name, files, header}], and files beside them (a chainage,
  // network or threshold file). Gives {opened, refused, map, notes}.
  async open(entries, sides) { return (await this.call({ open: entries, sides })).answer; }

  // The server's --start, --units, --above and --crs as the page's form gives
  // them: {start, units, above, crs} texts. Gives {refused, map, notes}.
  async settings(given) { return (await this.call({ settings: given })).answer; }

  // Newer File objects of live runs: [{run, files}]; the events are passed
  // to the listeners as the server's live channel would send them.
  async look(items) {
    const { events } = (await this.call({ look: items })).answer;
    for (const event of events) for (const listener of this.listeners) listener(event);
  }

  onEvent(listener) { this.listeners.push(listener); }
}
