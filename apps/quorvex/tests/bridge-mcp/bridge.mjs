// Drives a running quorvex, started with --control, through `quorvex-cli
// mcp --connect PORT` with the official MCP TypeScript SDK: the two sample
// scans imported, aligners.auto, the window's layout and a screenshot, the
// case rendered (byte for byte what `quorvex-cli render` draws of the saved
// project) and saved, and the window turned to the staged case.
// usage: node bridge.mjs QUORVEX_CLI PORT SAMPLES_DIR WORK_DIR [--auto]
// Without --auto the case stops after the import (aligners.auto takes about
// 20 s in the window). The environment names the app's runtime folder (its
// token file).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [cli, port, samples, work, auto] = process.argv.slice(2);
const staged = auto === "--auto";
let failed = 0;
async function check(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok - ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e && e.stack ? e.stack : e).replaceAll("\n", "\n  ")}`);
  }
}
const text = (r) => r.content[0].text;

const transport = new StdioClientTransport({ command: cli, args: ["mcp", "--connect", port], env: process.env, stderr: "inherit" });
const client = new Client({ name: "quorvex-bridge-test", version: "1.0.0" });
const run = async (id, params) => {
  const r = await client.callTool({ name: "execute", arguments: { id, params: params ?? {} } });
  assert.equal(r.isError, undefined, id + ": " + text(r));
  return r.structuredContent ?? JSON.parse(text(r));
};

await check("connect through the bridge", async () => {
  await client.connect(transport);
  const rows = JSON.parse(text(await client.callTool({ name: "list_commands", arguments: {} })));
  assert.equal(rows[rows.length - 1].id, "app.window.layout");
  const count = (src) => rows.filter((c) => c.source === src).length;
  console.log(`  catalogue: ${rows.length} commands (session ${count("session")}, aligners ${count("aligners")}, app ${count("app")})`);
  assert.ok(rows.some((c) => c.id === "aligners.auto" && c.source === "aligners"));
});

await check("import the two sample scans", async () => {
  const out = await run("aligners.case.import-scans", {
    files: [{ path: path.join(samples, "arch-upper.stl"), role: "upper" }, { path: path.join(samples, "arch-lower.stl"), role: "lower" }],
  });
  assert.ok(out);
  const scans = JSON.parse(text(await client.callTool({ name: "inspect", arguments: { path: "scans" } })));
  console.log("  scans: " + JSON.stringify(scans.map((s) => [s.role, s.faces])));
  assert.deepEqual(scans.map((s) => s.role), ["upper", "lower"]);
});

if (staged) await check("aligners.auto", async () => {
  const out = await run("aligners.auto", {});
  console.log("  steps: " + out.steps.length + ", seconds in the command: " + out.seconds.toFixed(2));
  const view = await run("app.window.view", { stage: 999, model: "teeth" });
  console.log("  last stage: " + view.last_stage);
  assert.ok(view.last_stage > 0, JSON.stringify(view));
  assert.equal(view.stage, view.last_stage);
});

await check("window layout", async () => {
  const l = await run("app.window.layout", {});
  console.log("  layout: " + JSON.stringify(l));
  assert.equal(l.window.width, 1600);
  assert.equal(l.window.height, 960);
  assert.ok(l.menu.width > 0 && l.inspector.width > 0);
  // The 3D view lies between the two panels.
  assert.ok(l.view && l.view.width > 0 && l.view.height > 0, JSON.stringify(l.view));
  assert.ok(l.view.x >= l.menu.x + l.menu.width && l.view.x + l.view.width <= l.inspector.x);
});

await check("the scanner through the window's scan window", async () => {
  const s = await run("scan.status", {});
  assert.equal(s.state, "idle");
  const t = await run("turntable.status", {});
  // Status questions leave the window hidden; the agent sees no error.
  console.log("  scanner " + s.state + ", turntable " + JSON.stringify(t).slice(0, 80));
});

await check("window screenshot", async () => {
  const file = path.join(work, "window.png");
  const s = await run("app.window.screenshot", { path: file });
  assert.equal(s.width, 1600);
  assert.equal(s.height, 960);
  const out = execFileSync("pngcheck", [file]).toString();
  console.log("  " + out.trim());
});

await check("save, and render equal to quorvex-cli render of the saved file", async () => {
  const saved = await client.callTool({ name: "save", arguments: { path: path.join(work, "case") } });
  assert.equal(saved.isError, undefined, text(saved));
  const project = path.join(work, "case.qvprj");
  assert.ok(fs.statSync(project).size > 1000);
  const r = await client.callTool({ name: "render", arguments: { size: "640x480", model: "teeth", stage: 0, study: true } });
  assert.equal(r.isError, undefined, r.isError && text(r));
  const bridge = Buffer.from(r.content[0].data, "base64");
  const cliPng = path.join(work, "cli.png");
  execFileSync(cli, ["render", "--in", project, "--size", "640x480", "--model", "teeth", "--stage", "0", "--out", cliPng]);
  const offline = fs.readFileSync(cliPng);
  console.log(`  bridge render ${bridge.length} bytes, quorvex-cli render ${offline.length} bytes`);
  assert.ok(bridge.equals(offline), "the two renders differ");
});

await check("the window shows the " + (staged ? "staged" : "imported") + " case", async () => {
  const file = path.join(work, "staged.png");
  const view = await run("app.window.view", { view: "front", stage: 999, model: "teeth" });
  assert.equal(view.stage, view.last_stage);
  if (staged) assert.ok(view.last_stage > 0);
  await run("app.window.screenshot", { path: file });
  const screen = (await client.callTool({ name: "inspect", arguments: { path: "app.screen" } }));
  assert.match(text(screen), /workspace/);
  const dirty = (await client.callTool({ name: "inspect", arguments: { path: "project.dirty" } }));
  assert.match(text(dirty), /false/);
  execFileSync("pngcheck", [file]);
});

await client.close();
process.exit(failed ? 1 : 0);
