// Drives `quorvex-cli mcp` with the official MCP TypeScript SDK over stdio,
// once on its own headless case and once through `mcp --connect` on a fake
// of the app's control bridge, then feeds the server hostile lines directly
// and checks it keeps serving.
// usage: node client.mjs QUORVEX_CLI SCAN.stl WORK_DIR FAKE_BRIDGE
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const [bin, scan, work, fakeBridge] = process.argv.slice(2);
const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C", LANGUAGE: "en", LC_ALL: "C" };
let passed = 0;
let failed = 0;

async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e && e.stack ? e.stack : e).replaceAll("\n", "\n  ")}`);
  }
}

const text = (r) => r.content[0].text;

// The system temporary folder of the local server, to see scan.import clean up.
const scratch = path.join(work, "tmp");
fs.mkdirSync(scratch, { recursive: true });

// A cap like a one-tooth aligner shell, as binary STL: an outer box and an
// inner box open at the bottom, joined along the rim.
function writeCap(file, w, d, h, wall) {
  const v = [];
  for (const inner of [false, true]) {
    const [x0, x1, y0, y1, z1] = inner ? [wall, w - wall, wall, d - wall, h - wall] : [0, w, 0, d, h];
    for (const z of [0, z1]) v.push([x0, y0, z], [x1, y0, z], [x1, y1, z], [x0, y1, z]);
  }
  const f = [];
  const quad = (a, b, c, e, flip) => (flip ? f.push([a, c, b], [a, e, c]) : f.push([a, b, c], [a, c, e]));
  for (const o of [0, 8]) {
    quad(o + 4, o + 5, o + 6, o + 7, o === 8);
    for (let i = 0; i < 4; i++) quad(o + i, o + ((i + 1) % 4), o + 4 + ((i + 1) % 4), o + 4 + i, o === 8);
  }
  for (let i = 0; i < 4; i++) quad(i, 8 + i, 8 + ((i + 1) % 4), (i + 1) % 4, false);
  const b = Buffer.alloc(84 + 50 * f.length);
  b.writeUInt32LE(f.length, 80);
  f.forEach((t, k) => t.forEach((vi, j) => v[vi].forEach((c, a) => b.writeFloatLE(c, 84 + 50 * k + 12 + 12 * j + 4 * a))));
  fs.writeFileSync(file, b);
}

// One whole session through the SDK; `label` starts each check's name.
async function session(label, args, extraEnv) {
  const transport = new StdioClientTransport({ command: bin, args, env: { ...env, ...extraEnv }, stderr: "pipe" });
  const client = new Client({ name: "quorvex-mcp-client-test", version: "1.0.0" });

  await check(label + "initialise", async () => {
    await client.connect(transport);
    const info = client.getServerVersion();
    assert.equal(info.name, "quorvex");
    assert.equal(info.version, "0.3.0-alpha.10");
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Quorvex is a digital dentistry application/);
  });

  await check(label + "ping", async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check(label + "list the 13 tools", async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ["list_commands", "describe_command", "execute", "batch", "inspect", "open", "save", "new_project",
       "import_scan", "undo", "redo", "steps", "render"]);
    for (const t of tools) assert.equal(t.inputSchema.type, "object");
    assert.equal(tools[3].inputSchema.properties.commands.maxItems, 256);
  });

  await check(label + "commands", async () => {
    const r = await client.callTool({ name: "list_commands", arguments: {} });
    assert.equal(r.isError, undefined);
    const rows = JSON.parse(text(r));
    assert.ok(rows.some((c) => c.id === "case.import" && c.source === "session"));
    assert.equal(r.structuredContent, undefined);
  });

  await check(label + "describe", async () => {
    const r = await client.callTool({ name: "describe_command", arguments: { id: "case.import" } });
    assert.equal(r.isError, undefined);
    assert.equal(r.structuredContent.id, "case.import");
    assert.equal(typeof r.structuredContent.params_schema, "object");
    assert.deepEqual(JSON.parse(text(r)), r.structuredContent);
  });

  await check(label + "execute case.import on a scan", async () => {
    const r = await client.callTool({ name: "execute", arguments: { id: "case.import", params: { path: scan } } });
    assert.equal(r.isError, undefined, text(r));
    assert.equal(r.structuredContent.imported.length, 1);
    assert.equal(r.structuredContent.imported[0].role, "upper");
  });

  await check(label + "inspect", async () => {
    const r = await client.callTool({ name: "inspect", arguments: {} });
    assert.equal(r.isError, undefined, text(r));
    assert.ok(JSON.stringify(r.structuredContent).includes("upper"));
    const missing = await client.callTool({ name: "inspect", arguments: { path: "no.such.part" } });
    assert.equal(missing.isError, true);
    assert.match(text(missing), /^nothing at /);
  });

  await check(label + "render", async () => {
    const r = await client.callTool({ name: "render", arguments: { width: 96, height: 64 } });
    assert.equal(r.isError, undefined, r.isError ? text(r) : "");
    assert.equal(r.content[0].type, "image");
    assert.equal(r.content[0].mimeType, "image/png");
    const png = Buffer.from(r.content[0].data, "base64");
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.readUInt32BE(16), 96);
    assert.equal(png.readUInt32BE(20), 64);
  });

  await check(label + "undo", async () => {
    const r = await client.callTool({ name: "undo", arguments: {} });
    assert.equal(r.isError, undefined, text(r));
    const after = await client.callTool({ name: "inspect", arguments: {} });
    assert.ok(!JSON.stringify(after.structuredContent).includes("arch-upper"));
  });

  await check(label + "save", async () => {
    const redo = await client.callTool({ name: "redo", arguments: {} });
    assert.equal(redo.isError, undefined, text(redo));
    const never = await client.callTool({ name: "save", arguments: {} });
    assert.equal(never.isError, true);
    const r = await client.callTool({ name: "save", arguments: { path: path.join(work, label.trim() + "-case") } });
    assert.equal(r.isError, undefined, text(r));
  });

  await check(label + "bad calls", async () => {
    await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }),
                         (e) => e instanceof McpError && e.code === -32602 && /unknown tool: no_such_tool/.test(e.message));
    const noId = await client.callTool({ name: "execute", arguments: {} });
    assert.equal(noId.isError, true);
    assert.equal(text(noId), "missing string argument `id`");
    const unknown = await client.callTool({ name: "execute", arguments: { id: "no.such.command" } });
    assert.equal(unknown.isError, true);
    assert.equal(text(unknown), "unknown command no.such.command");
    const badBatch = await client.callTool({ name: "batch", arguments: { commands: [{ id: "edit.undo" }, { params: {} }] } });
    assert.equal(text(badBatch), "commands[1]: missing `id`");
    const tooBig = await client.callTool({ name: "render", arguments: { width: 1e15, height: 1e15 } });
    assert.equal(tooBig.isError, true);
    await assert.rejects(client.request({ method: "resources/list" }, (await import("@modelcontextprotocol/sdk/types.js")).ListResourcesResultSchema),
                         (e) => e instanceof McpError && e.code === -32601);
    assert.deepEqual(await client.ping(), {}, "still serving");
  });

  // The aligner commands run once, on the headless case.
  if (label === "local ") {
    await check(label + "execute aligners.case.import-scans", async () => {
      const r = await client.callTool({ name: "execute", arguments: { id: "aligners.case.import-scans", params: { path: scan } } });
      assert.equal(r.isError, undefined, text(r));
      const out = r.structuredContent;
      assert.equal(out.imported.length, 1);
      assert.equal(out.role, "upper");
      assert.equal(out.replaced, true);
      assert.deepEqual(out.detections, [], "the file name tells the arch");
      assert.equal(out.bases.length, 1);
      assert.equal(out.bases[0].height_mm, 3);
      assert.equal(out.bases[0].watertight, true, JSON.stringify(out.bases[0]));
      const bad = await client.callTool({ name: "execute", arguments: { id: "aligners.case.import-scans", params: {} } });
      assert.equal(bad.isError, true);
      assert.match(text(bad), /Give exactly one of path \(one file\) or files \(a list of files\)\./);
    });

    await check(label + "execute aligners.demo", async () => {
      const refused = await client.callTool({ name: "execute", arguments: { id: "aligners.demo", params: { arch: "lower" } } });
      assert.equal(refused.isError, true);
      assert.match(text(refused), /a demo arch goes only into a case of demo arches/);
      const fresh = await client.callTool({ name: "new_project", arguments: {} });
      assert.equal(fresh.isError, undefined, text(fresh));
      const r = await client.callTool({ name: "execute", arguments: { id: "aligners.demo", params: { arch: "lower", seed: 7 } } });
      assert.equal(r.isError, undefined, text(r));
      assert.equal(r.structuredContent.arch, "lower");
      assert.ok(r.structuredContent.teeth.length >= 12);
      assert.match(r.structuredContent.scan_blob, /^[0-9a-f]{64}$/);
      const again = await client.callTool({ name: "execute", arguments: { id: "aligners.demo", params: { arch: "lower", seed: 7 } } });
      assert.equal(again.structuredContent.scan_blob, r.structuredContent.scan_blob);
      const seen = await client.callTool({ name: "inspect", arguments: {} });
      assert.ok(JSON.stringify(seen.structuredContent).includes("de300000-0000-4000-8000-00000000000e"));
    });

    await check(label + "scanner, turntable and print rows", async () => {
      const rows = JSON.parse(text(await client.callTool({ name: "list_commands", arguments: {} })));
      const ids = rows.map((c) => c.id);
      assert.equal(ids.indexOf("scan.devices"), ids.indexOf("view.set") + 1);
      assert.equal(ids.indexOf("print.profiles"), ids.indexOf("scan.devices") + 30);
      const d = await client.callTool({ name: "describe_command", arguments: { id: "turntable.devices" } });
      assert.equal(d.structuredContent.label, "List turntables");
      assert.equal(d.structuredContent.params_schema.title, "DevicesParams");
      const found = await client.callTool({ name: "execute", arguments: { id: "turntable.devices", params: { timeout_s: 0 } } });
      assert.equal(found.isError, undefined, text(found));
      assert.ok(text(found).includes('"sim"'));
    });

    await check(label + "simulated scan imported as one undo version", async () => {
      const run = async (id, params) => {
        const r = await client.callTool({ name: "execute", arguments: { id, params: params ?? {} } });
        assert.equal(r.isError, undefined, id + ": " + text(r));
        return r.structuredContent;
      };
      await client.callTool({ name: "new_project", arguments: {} });
      await run("scan.connect", { backend: "sim", device: "sim-typodont-lower",
                                  options: { realtime: false, width: 160, height: 120, lost_after: 12 } });
      await run("scan.start");
      for (let i = 0; i < 2000 && (await run("scan.status")).state !== "stopped"; i++) await new Promise((r) => setTimeout(r, 10));
      assert.ok((await run("scan.stop")).points > 1000);
      assert.ok((await run("scan.mesh-build", { resolution_mm: 0.5 })).faces > 1000);
      const before = (await client.callTool({ name: "inspect", arguments: { path: "undo" } })).structuredContent;
      assert.equal(before.undo_depth, 0);
      const imported = await run("scan.import", { role: "lower" });
      assert.equal(imported.role, "lower");
      const after = (await client.callTool({ name: "inspect", arguments: { path: "undo" } })).structuredContent;
      assert.equal(after.undo_depth, 1);
      assert.deepEqual(fs.readdirSync(scratch).filter((n) => n.startsWith("quorvex-scan-")), []);
    });

    await check(label + "print.prepare on generated shells", async () => {
      const inDir = path.join(work, "shells"), outDir = path.join(work, "plates");
      fs.mkdirSync(inDir, { recursive: true });
      writeCap(path.join(inDir, "cap0.stl"), 10, 8, 7, 1);
      writeCap(path.join(inDir, "cap1.stl"), 11, 8, 7, 1);
      const r = await client.callTool({ name: "execute", arguments: { id: "print.prepare", params: {
        dir: inDir, out_dir: outDir, layer_um: 100, exposure_s: 2.5, bottom_exposure_s: 30, bottom_layers: 3,
        rest_s: 1, resin_name: "Dental LT Clear", density_g_ml: 1.1 } } });
      assert.equal(r.isError, undefined, text(r));
      const summary = r.structuredContent;
      assert.equal(summary.total.parts, 2);
      const names = fs.readdirSync(outDir).sort();
      assert.ok(names.includes("summary.json") && names.includes("plate_01.goo") && names.includes("plate_01.stl"), names.join());
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(outDir, "summary.json"), "utf8")), summary);
    });
  }

  await client.close();
}

await session("local ", ["mcp"], { TMPDIR: scratch });

// The same session through the bridge: the fake app runs a CLI host of its
// own and answers the bridge methods; the token file is private to the run.
{
  const tokenFile = path.join(work, "control.token");
  const bridge = spawn(fakeBridge, [tokenFile], { env, stdio: ["ignore", "pipe", "inherit"] });
  let port = "";
  for await (const chunk of bridge.stdout) {
    port += chunk;
    if (port.includes("\n")) break;
  }
  port = port.trim();
  await check("bridge port", async () => assert.match(port, /^[0-9]+$/));
  // Listen before the session ends: the app may exit while the client closes.
  const exited = once(bridge, "exit");
  await session("bridge ", ["mcp", "--connect", port], { QV_CONTROL_TOKEN_FILE: tokenFile });
  const [status] = await exited;
  await check("bridge saw the client prove the token", async () => assert.equal(status, 0));
}

// Raw lines nobody's client would send.
await check("hostile input keeps the server serving", async () => {
  const child = spawn(bin, ["mcp"], { env, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const lines = [
    "{not json",
    "[]",
    '{"jsonrpc":"2.0","id":1,"method":"ping"} {}',
    '{"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1e999,"method":"ping"}',
    '{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute","arguments":"x"}}',
    '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":42}}',
    '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"batch","arguments":{"commands":7}}}',
    '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"undo"}}',
    "[" .repeat(300000),
    '{"jsonrpc":"2.0","id":5,"method":"ping"}',
  ];
  child.stdin.end(lines.join("\n") + "\n");
  const status = await new Promise((res) => child.on("close", res));
  assert.equal(status, 0);
  const replies = out.trim().split("\n").map((l) => JSON.parse(l));
  const codes = replies.map((r) => (r.error ? r.error.code : "ok"));
  assert.deepEqual(codes, [-32700, -32600, -32700, "ok", -32700, -32600, -32602, -32602, "ok", -32700, "ok"]);
  assert.equal(replies[8].result.isError, true);
  assert.equal(replies[8].result.content[0].text, "missing array argument `commands`");
  assert.deepEqual(replies[10], { id: 5, jsonrpc: "2.0", result: {} });
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
