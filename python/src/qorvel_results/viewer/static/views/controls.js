// Small pieces of form that several views share.

export function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "dataset") Object.assign(e.dataset, value);
    else if (key.startsWith("on")) e.addEventListener(key.slice(2), value);
    else if (key in e) e[key] = value;
    else e.setAttribute(key, value);
  }
  e.append(...children.filter(c => c !== null && c !== undefined));
  return e;
}

export function choice(label, options, value, onchange, name) {
  const select = element("select", { name, onchange: () => onchange(select.value) },
    ...options.map(([v, text]) => element("option", { value: String(v), textContent: text })));
  select.value = String(value);
  return element("label", {}, label, select);
}

export function runChoice(context, value, onchange, label = "run", name = "run") {
  return choice(label, context.runs.map(r => [r.index, `${r.index + 1}. ${r.name}`]), value,
    v => onchange(Number(v)), name);
}

export function variableChoice(run, value, onchange, name = "variable") {
  return choice("variable", run.variables.map((v, i) => [i, run.units[i] ? `${v} (${run.units[i]})` : v]),
    value, v => onchange(Number(v)), name);
}

export function intParam(params, key, fallback, limit) {
  const value = Number.parseInt(params.get(key), 10);
  return Number.isInteger(value) && value >= 0 && (limit === undefined || value < limit) ? value : fallback;
}

// The unit of a variable for an axis: "Stage (m)", or the name alone.
export function withUnit(run, variable) {
  const unit = run.units[variable];
  return unit ? `${run.variables[variable]} (${unit})` : run.variables[variable];
}

export function message(main, text) {
  main.append(element("p", { className: "quiet", textContent: text }));
}
