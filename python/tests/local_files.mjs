// Reads files beside the runs as the page without a server reads them (its
// worker's scripts, loaded as the worker loads them), for
// test_viewer_local_files.py. Questions on stdin as JSON:
// [{kind: "network" | "thresholds", name, bytes (base64), crs} | {kind: "form",
// given: {start, units, above}, bytes: ""}]; answers on stdout: [{message} |
// {nodes, x, y, crs, links} | {entries} | {start, units, thresholds}].
import { readFileSync } from "node:fs";
import { runInThisContext } from "node:vm";

const [, , staticFolder] = process.argv;
for (const script of ["vendor/proj4/proj4.js", "local/chainage.js", "local/network.js", "local/settings.js"])
  runInThisContext(readFileSync(`${staticFolder}/${script}`, "utf8"), { filename: script });

const questions = JSON.parse(readFileSync(0, "utf8"));
const answers = questions.map(q => {
  const bytes = Uint8Array.from(Buffer.from(q.bytes, "base64"));
  try {
    if (q.kind === "thresholds") return { entries: readThresholdFile(q.name, bytes) };
    if (q.kind === "form") return readSettings(q.given, []);
    const network = readNetwork(q.name, bytes, q.crs || null);
    return { nodes: network.nodes, x: network.x, y: network.y, crs: network.crs, links: network.links.length };
  } catch (error) {
    return { message: error.message };
  }
});
process.stdout.write(JSON.stringify(answers));
