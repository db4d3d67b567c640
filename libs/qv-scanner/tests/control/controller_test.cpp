/*
 * Drives a ScanController through named commands with JSON parameters and compares replies, error
 * codes and messages with exact expected values. The catalog tests need no controller: they check
 * the command names, the parameter readers and the JSON schemas. The controller tests start from a
 * fresh controller, and those that scan connect the simulated scanner, start it, stop it and then
 * work on the editor that holds the result. Frames arrive in the background, so a test polls
 * before it relies on them. Steps within one test build on each other: moving a command changes
 * the state that later expectations rest on.
 */
#include "qv_scanner/control/controller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qv_mesh/io.hpp"
#include "../support.hpp"

namespace qv_scanner::control {
namespace {

using namespace std::chrono_literals;
using qv_json::Value;
namespace fs = std::filesystem;

using scanner_test::kNever;

using scanner_test::json;

// Calls done up to 4000 times with a 5 ms sleep after each miss, so it gives up after 20 seconds
// or a little more and returns false. The predicate runs on the calling thread and may itself
// execute controller commands.
template <class F>
bool wait_for(F done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Joins standard output and standard error in one string. The exit status is dropped and a failed
// popen gives an empty string, so callers can notice a failure by the text alone.
std::string shell_out(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    // fgets takes at most 511 characters at a time; a longer line arrives in pieces that the
    // appending puts together again.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Owns a fresh directory for the length of a scope. The process id in the name separates test
// programs running at the same time, and the clock count separates directories made by one
// process.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qv-scanctl-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A fast simulated orbit that ends by itself after `frames` frames.
// With `lost`, the simulated scanner is unplugged after that many frames.
Value fast_sim(std::string_view device = "sim-typodont-upper", std::optional<int> lost = std::nullopt) {
  // At 160 by 120 a frame has 19200 pixels, which keeps the work per frame small.
  Value p = json(R"({"backend": "sim", "options": {"realtime": false, "width": 160, "height": 120}})");
  // Without a count the key is left out altogether, so the reader's own default applies.
  if (lost) p["options"]["lost_after"] = *lost;
  p["device"] = std::string(device);
  return p;
}

// These checks look at the prefix and its dot, not at whether the command exists: "scan." passes
// here, though execute refuses it as unknown. Case matters, so "Scan.start" fails.
TEST(ScanCatalog, NamesAndEntries) {
  for (auto n : {"scan.start", "scan.", "turntable.move"}) EXPECT_TRUE(is_scan_command(n)) << n;
  for (auto n : {"scan", "Scan.start", "turntable", "print.prepare"}) EXPECT_FALSE(is_scan_command(n)) << n;
  EXPECT_TRUE(is_turntable_command("turntable."));
  EXPECT_FALSE(is_turntable_command("scan.auto"));
  const auto infos = command_infos();
  ASSERT_FALSE(infos.empty());
  // Pinning the first and last entry catches a command added at either end or a changed order of
  // the two families there.
  EXPECT_EQ(infos.front().name, "scan.devices");
  EXPECT_EQ(infos.back().name, "turntable.calibration");
  // Both text keys derive from the command name: "scan.mesh-build" gives the title key
  // "scan-cmd-mesh-build" and the doc key "scan-cmd-mesh-build-doc". A renamed command therefore
  // needs renamed texts too.
  for (const auto& i : infos) {
    EXPECT_EQ(std::string(i.doc_key), std::string(i.title_key) + "-doc");
    const size_t dot = i.name.find('.');
    const std::string family(i.name.substr(0, dot));
    EXPECT_EQ(i.title_key, family + "-cmd-" + std::string(i.name.substr(dot + 1)));
    EXPECT_EQ(is_turntable_command(i.name), family == "turntable") << i.name;
  }
}

TEST(ScanCatalog, ParameterReading) {
  // A command without fields takes null, an empty object and an empty array alike, so callers may
  // leave the parameters out.
  for (auto t : {"null", "{}", "[]"}) EXPECT_TRUE(parse<NoParams>(json(t))) << t;
  auto a = parse<NoParams>(json(R"({"a": 1})"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code(), "invalid-params");
  EXPECT_EQ(a.error().message(), "invalid parameter: unknown field `a`, there are no fields");
  // The array has one element too many for a type without fields; the other three values are of
  // the wrong kind.
  for (auto t : {"[1]", "\"x\"", "3", "true"}) {
    auto r = parse<NoParams>(json(t));
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().code(), "invalid-params") << t;
  }

  // An empty role here means that reading succeeds and yields no role, which is not the same as a
  // refusal.
  struct Role {
    const char* text;
    std::optional<std::string> role;
  };
  // A role can come as a named field, by position in an array, or as an object whose one key is
  // the role with null as its value. A missing, null or unfilled role reads as none.
  for (const auto& c : std::vector<Role>{{R"({"role": "upper"})", "upper"},
                                         {"null", std::nullopt},
                                         {"{}", std::nullopt},
                                         {R"({"role": null})", std::nullopt},
                                         {"[]", std::nullopt},
                                         {R"(["lower"])", "lower"},
                                         {R"({"role": {"bite": null}})", "bite"}}) {
    auto r = import_role(json(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.role) << c.text;
  }
  // In order: wrong case, wrong type, unknown field, and a second array element where there is one
  // field to fill.
  for (auto t : {R"({"role": "Upper"})", R"({"role": 1})", R"({"x": 1})", R"(["upper", "lower"])"}) {
    auto r = import_role(json(t));
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().code(), "invalid-params") << t;
  }
  // A repeated member never reaches the reader: the JSON parser refuses it.
  EXPECT_FALSE(qv_json::parse(R"({"role": "bite", "role": "lower"})"));
}

TEST(ScanCatalog, SchemasAreDraft202012) {
  const Value none = schema_of<NoParams>();
  std::vector<std::string> keys;
  for (const auto& [k, _] : none.items()) keys.push_back(k);
  // The comparison covers the whole key list, so a schema without fields must not carry
  // "properties" or "required" either.
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "additionalProperties", "description", "title", "type"}));
  const Value imp = schema_of<ImportParams>();
  // The role is optional, hence no "required" member, and its accepted forms sit in one shared
  // definition. A mesh build has a mandatory resolution and so does list it.
  EXPECT_EQ(imp.at("$defs").size(), 1u);
  EXPECT_TRUE(imp.at("$defs").contains("ImportRole"));
  EXPECT_FALSE(imp.contains("required"));
  EXPECT_EQ(schema_of<MeshBuildParams>().at("required"), json(R"(["resolution_mm"])"));

  // The probe fails when python3, the package or this validator class is absent. The skip comes
  // after the checks that need no Python, so those run on every machine.
  if (std::system("python3 -c 'import jsonschema; jsonschema.Draft202012Validator' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with jsonschema is not installed";
  TempDir dir;
  Value all = Value::array();
  // Pairs of name and schema let the script look up a validator by command name.
  for (const auto& i : command_infos()) all.push_back(Value::array({std::string(i.name), i.schema()}));
  // The stream is a temporary that closes at the end of the statement, so the file is flushed to
  // disk before the script reads it.
  std::ofstream(dir.path / "s.json") << all.dump();
  // Each schema checks against the meta-schema and accepts what the reader accepts.
  std::ofstream(dir.path / "c.py") << R"(import json, sys
from jsonschema import Draft202012Validator as V
ss = json.load(open(sys.argv[1]))
for _, s in ss: V.check_schema(s)
by = {n: V(s) for n, s in ss}
print(len(ss), by["scan.connect"].is_valid({"options": {"width": 16}}), by["scan.connect"].is_valid({"options": {"width": 15}}),
      by["scan.import"].is_valid({"role": "Upper"}), by["scan.status"].is_valid({"a": 1}),
      by["scan.export"].is_valid({"path": "a", "what": "mesh"}), by["scan.export"].is_valid({"path": "a", "what": "Mesh"}))
print(by["turntable.move"].is_valid({"axis": "tilt", "to_deg": 5}), by["turntable.move"].is_valid({"to_deg": 5}),
      by["turntable.connect"].is_valid({"options": {"fast": True}}), by["turntable.connect"].is_valid({"options": {"fast": 1}}),
      by["scan.auto"].is_valid({"mode": "continuous", "tilts_deg": [0, 10]}), by["scan.auto"].is_valid({"mode": "spin"}),
      by["turntable.devices"].is_valid({"timeout_s": 31}), by["turntable.calibrate"].is_valid({"steps": None}))
m, r = by["scan.mesh"], by["scan.reconstruct"]
print(m.is_valid({"op": {"op": "finish"}}), m.is_valid({"op": {"op": "decimate"}}), m.is_valid({"op": {"op": "Finish"}}),
      m.is_valid({"op": {"op": "fill-holes", "max_edges": 60, "x": 1}}), r.is_valid({}), r.is_valid({"refine": None}),
      r.is_valid({"steps": 3}), r.is_valid({"refine": "yes"}))
)";
  // The first number is the count of schemas; the verdicts follow in the order of the script's
  // calls, for example True for width 16 and False for width 15. Note that fill-holes accepts the
  // extra member x, while an unknown member of scan.status is refused. A schema that fails the
  // meta-schema raises before the first print, and the traceback then shows up in the compared
  // text.
  EXPECT_EQ(shell_out("python3 " + (dir.path / "c.py").string() + " " + (dir.path / "s.json").string()),
            std::to_string(command_infos().size()) +
                " True False False False True False\nTrue False True False True False False True\n"
                "True False False True True True False False\n");
}

TEST(ScanController, NewControllerAndRefusedNames) {
  ScanController c;
  // A null value serves as parameters here, as for other commands whose fields may be left out.
  auto st = c.execute("scan.status", Value(), kNever);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->at("state"), "idle");
  EXPECT_TRUE(st->at("device").is_null());
  EXPECT_TRUE(st->at("editor").is_null());
  EXPECT_TRUE(st->at("auto").is_null());

  // One command on an idle controller, with the exact code and message it must give.
  struct Refusal {
    const char* name;
    const char* params;
    const char* code;
    const char* message;
  };
  // Parameters are read before the state is looked at: scan.export without `what` gives
  // invalid-params, while the same call with it gets as far as the missing scan and gives empty.
  // Likewise scan.pause with a stray field complains about the field, not about being idle.
  // scan.import is refused for belonging to the host even though its role is nonsense too. Names
  // are not trimmed, so the message for " scan.start" shows two blanks in a row.
  const Refusal cases[] = {
      {"scan.start", "null", "not-connected", "no scanner connected"},
      {"scan.stop", "{}", "invalid-state", "cannot stop while the scan is Idle"},
      {"scan.pause", "{}", "invalid-state", "cannot pause while the scan is Idle"},
      {"scan.undo", "{}", "empty", "nothing to process: no scan: stop the acquisition first"},
      {"scan.export", R"({"path": "x.ply", "what": "mesh"})", "empty",
       "nothing to process: no scan: stop the acquisition first"},
      {"scan.export", R"({"path": "x.ply"})", "invalid-params", "invalid parameter: missing field `what`"},
      {"scan.mesh-build", R"({"resolution_mm": 0.5})", "empty", "nothing to process: no scan: stop the acquisition first"},
      {"scan.mesh-build", "{}", "invalid-params", "invalid parameter: missing field `resolution_mm`"},
      {"scan.pause", R"({"x": 1})", "invalid-params", "invalid parameter: unknown field `x`, there are no fields"},
      {"scan.import", R"({"role": "nonsense"})", "invalid-params",
       "invalid parameter: scan.import is run by the host (it needs the case)"},
      {"scan.foo", "{}", "invalid-params", "invalid parameter: unknown scan command scan.foo"},
      {"scan.", "{}", "invalid-params", "invalid parameter: unknown scan command scan."},
      {"Scan.start", "{}", "invalid-params", "invalid parameter: unknown scan command Scan.start"},
      {" scan.start", "{}", "invalid-params", "invalid parameter: unknown scan command  scan.start"},
      {"turntable", "{}", "invalid-params", "invalid parameter: unknown scan command turntable"},
  };
  for (const auto& r : cases) {
    auto e = c.execute(r.name, json(r.params), kNever);
    ASSERT_FALSE(e) << r.name;
    EXPECT_EQ(e.error().code(), r.code) << r.name;
    EXPECT_EQ(e.error().message(), r.message) << r.name;
  }
  // This direct call has its own code for a missing mesh, where the scan.export command reports
  // empty.
  EXPECT_EQ(c.export_mesh_for_import(fs::temp_directory_path(), "bite").error().code(), "no-mesh");
}

TEST(ScanController, DevicesAndConnectingTheSimulator) {
  ScanController c;
  auto d = c.execute("scan.devices", Value(), kNever);
  ASSERT_TRUE(d);
  // The list has a fixed order and length. The first two entries are compared by id alone; the
  // simulator's entry is compared whole, as it must be available.
  ASSERT_EQ(d->at("backends").size(), 3u);
  EXPECT_EQ(d->at("backends")[0].at("id"), "revopoint-sdk");
  EXPECT_EQ(d->at("backends")[1].at("id"), "revopoint-usb");
  EXPECT_EQ(d->at("backends")[2], json(R"({"available": true, "id": "sim"})"));
  // Other backends are filtered out, so a real scanner plugged into the test machine does not
  // upset the comparison.
  std::vector<std::string> sims;
  for (const auto& dev : d->at("devices"))
    if (dev.at("backend") == "sim") sims.push_back(dev.at("id").get<std::string>());
  EXPECT_EQ(sims, (std::vector<std::string>{"sim-typodont-upper", "sim-typodont-lower"}));

  // With neither backend nor device named, the simulator's upper arch is opened. The next call
  // switches to the lower one without a disconnect in between.
  auto up = c.execute("scan.connect", json(R"({"options": {}})"), kNever);
  ASSERT_TRUE(up) << up.error().message();
  const Value upper = json(
      R"j({"backend": "sim", "id": "sim-typodont-upper", "name": "Simulated typodont (upper)", "serial": "SIM-U-0001"})j");
  EXPECT_EQ(up->at("device"), upper);
  auto low = c.execute("scan.connect", json(R"({"device": "sim-typodont-lower"})"), kNever);
  ASSERT_TRUE(low) << low.error().message();
  EXPECT_EQ(low->at("device").at("id"), "sim-typodont-lower");
  EXPECT_EQ(c.execute("scan.status", Value(), kNever)->at("state"), "connected");

  // A null text means that the code is checked and the wording is not.
  struct Bad {
    const char* params;
    const char* code;
    const char* text;
  };
  const char* range = "sim options out of range (size 16..4096, fps > 0, noise >= 0, dropout in [0, 1), period >= 1)";
  // The rows step just over a limit: 15 is under 16, 4097 is over 4096, and 1 is outside the
  // half-open dropout range. The two rows for the USB backend show the order of checks: a width of
  // 15 reports the range, and options that pass the range check are then refused for not being
  // meant for that backend. Even an empty options object counts as options given.
  const Bad bad[] = {
      {R"({"options": {"width": 15}})", "invalid-params", range},
      {R"({"options": {"height": 4097}})", "invalid-params", range},
      {R"({"options": {"dropout": 1}})", "invalid-params", range},
      {R"({"options": {"period_frames": 0}})", "invalid-params", range},
      {R"({"options": {"fps": 0}})", "invalid-params", range},
      {R"({"options": {"fps": 1e300}})", "invalid-params", nullptr},
      {R"({"backend": "revopoint-usb", "options": {"width": 15}})", "invalid-params", range},
      {R"({"backend": "revopoint-usb", "options": {}})", "invalid-params", "options only apply to the sim backend"},
      {R"({"options": {"widht": 16}})", "invalid-params", nullptr},
      {R"({"backend": "nope"})", "unknown-backend", "nope"},
      {R"({"device": "no-such-scanner"})", "device-not-found", "no-such-scanner"},
      {R"({"backend": "sim", "device": "no-such-scanner"})", "device-not-found", "no-such-scanner"},
  };
  for (const auto& b : bad) {
    auto r = c.execute("scan.connect", json(b.params), kNever);
    ASSERT_FALSE(r) << b.params;
    EXPECT_EQ(r.error().code(), b.code) << b.params;
    if (b.text) {
      // The field text is the bare detail; message() puts a lead such as "invalid parameter: " in
      // front of it, which is why other tests expect longer strings.
      EXPECT_EQ(r.error().text, b.text) << b.params;
    }
  }
  // Both size limits themselves are allowed, and -0.0 passes the noise check because it compares
  // equal to zero. The options are resolved directly here, so no device is opened and the session
  // stays as the last refusal left it.
  for (auto ok : {R"({"width": 16, "height": 4096, "dropout": 0, "noise_mm": 0})", R"({"width": 4096, "noise_mm": -0.0})"})
    EXPECT_TRUE(resolve_sim_options(qv_json::read_strict<SimOptionsParams>(json(ok)).value())) << ok;
  // The failed opening above left the session idle, without its scanner.
  EXPECT_EQ(c.execute("scan.status", Value(), kNever)->at("state"), "idle");
}

TEST(ScanController, StateByCommand) {
  ScanController c;
  // Sends null parameters, which suits commands without mandatory fields.
  auto run = [&](std::string_view name) { return c.execute(name, Value(), kNever); };
  // Reads the error straight from the result, so use it just for commands that must fail.
  auto state_error = [&](std::string_view name) { return run(name).error().message(); };
  ASSERT_TRUE(c.execute("scan.connect", fast_sim(), kNever));
  // Messages spell the state with a capital, "Connected", while scan.status reports "connected".
  EXPECT_EQ(state_error("scan.stop"), "cannot stop while the scan is Connected");
  EXPECT_EQ(*run("scan.start"), json(R"({"state": "scanning"})"));
  // The three refusals from here on must leave the scan running: the pause after them works only
  // from the scanning state.
  EXPECT_EQ(state_error("scan.start"), "cannot start while the scan is Scanning");
  EXPECT_EQ(state_error("scan.resume"), "cannot resume while the scan is Scanning");
  EXPECT_EQ(state_error("scan.connect"), "cannot connect while the scan is Scanning");
  EXPECT_EQ(*run("scan.pause"), json(R"({"state": "paused"})"));
  EXPECT_EQ(state_error("scan.pause"), "cannot pause while the scan is Paused");
  EXPECT_EQ(*run("scan.resume"), json(R"({"state": "scanning"})"));
  // Stopping at once could find too little to work with; four fused frames give the stop a cloud
  // well above the 1000 points expected below.
  ASSERT_TRUE(wait_for([&] { return c.session().status().fused_frames >= 4; }));
  auto stop = run("scan.stop");
  ASSERT_TRUE(stop) << stop.error().message();
  // The count in the reply is checked against the editor's cloud and used again in the expected
  // undo reply.
  const uint64_t n = stop->at("points").get<uint64_t>();
  EXPECT_GT(n, 1000u);
  ASSERT_TRUE(c.editor());
  EXPECT_EQ(c.editor()->cloud().points.size(), n);
  EXPECT_EQ(run("scan.status")->at("state"), "stopped");
  const Value fresh =
      json(R"({"done": false, "editor": {"can_redo": false, "can_undo": false, "points": )" + std::to_string(n) + "}}");
  // Undo on an editor without history succeeds with done false. It is an error only while there is
  // no editor, as a new controller shows.
  EXPECT_EQ(*run("scan.undo"), fresh);

  // A cloud edit survives a second stop; a continued scan replaces it.
  qv_mesh::PointCloud fewer = c.editor()->cloud();
  // Normals and colours are optional arrays parallel to the points, so they are cut to the same
  // length to keep one entry per point.
  fewer.points.resize(10);
  if (fewer.normals) fewer.normals->resize(10);
  if (fewer.colors) fewer.colors->resize(10);
  c.editor()->set_cloud(std::move(fewer));
  // The second stop finds the scan already stopped: it succeeds, reports the 10 points of the edit
  // and leaves its undo step in place.
  EXPECT_EQ(run("scan.stop")->at("points"), 10);
  EXPECT_TRUE(c.editor()->can_undo());
  EXPECT_EQ(*run("scan.start"), json(R"({"state": "scanning"})"));
  EXPECT_EQ(c.editor()->cloud().points.size(), 10u);  // kept while scanning
  ASSERT_TRUE(run("scan.stop"));
  // More points and an empty history show that the stop put a fresh result in the editor instead
  // of adding a step to the edited one.
  EXPECT_GT(c.editor()->cloud().points.size(), 10u);
  EXPECT_FALSE(c.editor()->can_undo());

  // Disconnecting ends the link to the scanner but not the work on its result, so an idle state
  // can go together with a filled editor.
  EXPECT_EQ(*run("scan.disconnect"), Value::object());
  EXPECT_TRUE(c.editor());  // the stopped scan stays
  EXPECT_EQ(run("scan.status")->at("state"), "idle");
}

TEST(ScanController, AnAcquisitionThatEndsCountsAsStopped) {
  ScanController c;
  auto run = [&](std::string_view name) { return c.execute(name, Value(), kNever); };
  // The simulated scanner is lost after 12 frames, which ends the acquisition without a stop
  // command.
  ASSERT_TRUE(c.execute("scan.connect", fast_sim("sim-typodont-lower", 12), kNever));
  ASSERT_TRUE(run("scan.start"));
  // The state is read through the command itself, to show that a caller who does nothing but poll
  // sees the end.
  ASSERT_TRUE(wait_for([&] { return run("scan.status")->at("state") == "stopped"; }));
  EXPECT_EQ(run("scan.pause").error().message(), "cannot pause while the scan is Stopped");
  EXPECT_EQ(run("scan.resume").error().message(), "cannot resume while the scan is Stopped");
  // Unlike pause and resume, stop is accepted once the acquisition has ended, and the mesh build
  // below works on its cloud.
  auto stop = run("scan.stop");
  ASSERT_TRUE(stop) << stop.error().message();

  // Mesh the cloud, hand it to the host's import, then reset.
  auto built = c.execute("scan.mesh-build", json(R"({"resolution_mm": 0.5})"), kNever);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->at("method"), "cloud");
  EXPECT_GT(built->at("faces").get<uint64_t>(), 1000u);
  // The mesh goes into the editor as an undoable step, and the reply already describes the editor
  // after the build.
  EXPECT_EQ(built->at("editor").at("mesh_faces"), built->at("faces"));
  EXPECT_EQ(built->at("editor").at("can_undo"), true);
  // The last argument is the cancel check; this one answers true from the first time it is asked.
  auto cancelled = c.execute("scan.mesh-build", json(R"({"resolution_mm": 0.5})"), [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "cancelled");
  EXPECT_EQ(c.editor()->undo_depth(), 1u);  // the cancelled build left no trace
  // 0.01 lies below the lower limit of 0.05. The upper limit for meshing a cloud is 5, wider than
  // the 1 that scan.reconstruct allows.
  auto fine = c.execute("scan.mesh-build", json(R"({"resolution_mm": 0.01})"), kNever);
  ASSERT_FALSE(fine);
  EXPECT_EQ(fine.error().message(), "invalid parameter: resolution_mm 0.01 not in [0.05, 5]");

  TempDir dir;
  // The role becomes part of the file name: "bite" gives scan-bite.ply, and no role gives plain
  // scan.ply.
  auto path = c.export_mesh_for_import(dir.path, "bite");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "scan-bite.ply");
  auto back = qv_mesh::io::read_with(*path, qv_mesh::io::MeshFormat::Ply, 0.0f);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->faces.size(), built->at("faces").get<uint64_t>());
  EXPECT_EQ(c.export_mesh_for_import(dir.path, std::nullopt)->filename(), "scan.ply");

  // scan.export: the format follows the extension, PLY for any other; every
  // file reads back with our reader and, when present, with assimp.
  const bool assimp = std::system("command -v assimp >/dev/null 2>&1") == 0;
  // The capitals in m.OBJ check that the extension is matched without regard to case; m.mesh
  // stands for an extension that no format claims.
  for (auto file : {"m.stl", "m.OBJ", "m.ply", "m.mesh"}) {
    Value p = Value::object();
    p["path"] = (dir.path / file).string();
    p["what"] = "mesh";
    auto r = c.execute("scan.export", p, kNever);
    ASSERT_TRUE(r) << file << ": " << r.error().message();
    EXPECT_EQ(r->at("what"), "mesh");
    // An export reply carries no editor summary, in contrast to a mesh build, which changes the
    // editor.
    EXPECT_FALSE(r->contains("editor"));
    // from_path finds no format for m.mesh, so the fallback picks PLY, the same choice the export
    // made.
    const auto format = qv_mesh::io::MeshFormat::from_path(dir.path / file).value_or(qv_mesh::io::MeshFormat::Ply);
    auto m = qv_mesh::io::read_with(dir.path / file, format, 0.0f);
    ASSERT_TRUE(m) << file;
    EXPECT_EQ(m->faces.size(), built->at("faces").get<uint64_t>()) << file;
    // The extension of m.mesh does not tell a foreign reader that the content is PLY, so assimp is
    // asked about the other three.
    if (assimp && std::string_view(file) != "m.mesh") {
      const auto info = shell_out("assimp info " + (dir.path / file).string());
      // The newline ties the match to the start of a line. The searched text is 7 characters long,
      // so the number begins after at + 7, and strtoull skips the blanks before it.
      const auto at = info.find("\nFaces:");
      ASSERT_NE(at, std::string::npos) << info;
      EXPECT_EQ(std::strtoull(info.c_str() + at + 7, nullptr, 10), built->at("faces").get<uint64_t>()) << file;
    }
  }
  Value cp = json(R"({"what": "cloud"})");
  cp["path"] = (dir.path / "c.ply").string();
  ASSERT_TRUE(c.execute("scan.export", cp, kNever));
  // Binary mode and the stream buffer iterators hand over the raw bytes, without newline
  // translation or skipped blanks.
  std::ifstream in(dir.path / "c.ply", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(qv_mesh::io::read_ply_bytes(bytes)->points.size(), c.editor()->cloud().points.size());
  // A target that cannot be replaced is left as it was.
  fs::create_directories(dir.path / "busy" / "inner");
  // The target is a directory with something in it, which a file cannot replace; the inner
  // directory must still be there after the failure.
  cp["path"] = (dir.path / "busy").string();
  auto busy = c.execute("scan.export", cp, kNever);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), "mesh");
  EXPECT_TRUE(fs::is_directory(dir.path / "busy" / "inner"));
  // "stops" is a valid choice that fails because this scan kept none; "Mesh" fails earlier, when
  // the parameters are read, because of its capital.
  EXPECT_EQ(c.execute("scan.export", json(R"({"path": "x", "what": "stops"})"), kNever).error().message(),
            "the scan kept no stops (only stop-and-capture automatic scans keep them)");
  EXPECT_EQ(c.execute("scan.export", json(R"({"path": "x", "what": "Mesh"})"), kNever).error().code(),
            "invalid-params");

  // The expected editor has no mesh_faces: one undo takes back the single mesh build, leaves the
  // cloud as it was and makes a redo possible.
  const Value undone = json(R"({"done": true, "editor": {"can_redo": true, "can_undo": false, "points": )" +
                            std::to_string(c.editor()->cloud().points.size()) + "}}");
  EXPECT_EQ(*run("scan.undo"), undone);
  // Reset is the counterpart of disconnect: it drops the editor and keeps the scanner, so the
  // state goes back to connected and not to idle.
  EXPECT_EQ(*run("scan.reset"), Value::object());
  EXPECT_FALSE(c.editor());
  EXPECT_EQ(run("scan.status")->at("state"), "connected");
  EXPECT_TRUE(run("scan.status")->at("editor").is_null());
}

}  // namespace
}  // namespace qv_scanner::control

namespace qv_scanner::control {
namespace {

TEST(ScanSettingsCommand, MergesChecksAndRefusesWhileScanning) {
  ScanController c;
  // Each call merges the given fields into the stored settings and replies with the full result,
  // so null or {} simply reads them.
  auto set = [&](std::string_view params) { return c.execute("scan.settings", json(params), kNever); };
  // The long voxel value is 0.3 stored as a 32-bit float and widened to double; a plain 0.3 would
  // not compare equal.
  const Value initial = json(R"({"exposure_us": null, "fast_exposure": true, "fill_light": true,
      "live_voxel_mm": 0.30000001192092896, "max_depth_mm": 300, "min_depth_mm": 100,
      "roi_height_mm": 60, "roi_radius_mm": 45, "use_roi": true})");
  EXPECT_EQ(*set("null"), initial);
  EXPECT_EQ(set(R"({"exposure_us": 8000})")->at("exposure_us"), 8000);
  // Zero clears the exposure and reads back as null, the same as never having set one.
  EXPECT_TRUE(set(R"({"exposure_us": 0})")->at("exposure_us").is_null());
  // The limits are checked as a pair after merging: 350 is fine together with the new maximum of
  // 400, but would be refused against the stored 300.
  EXPECT_EQ(set(R"({"min_depth_mm": 350, "max_depth_mm": 400})")->at("min_depth_mm"), 350);
  EXPECT_EQ(*set(R"({"min_depth_mm": 100, "max_depth_mm": 300})"), initial);
  // Both ends of the voxel range are allowed. The 5 set last stays stored and is what the check
  // after the refusals looks for.
  EXPECT_TRUE(set(R"({"live_voxel_mm": 0.05})"));
  EXPECT_TRUE(set(R"({"live_voxel_mm": 5})"));
  struct Bad {
    const char* params;
    const char* text;
  };
  // Refusals quote merged values. A minimum of 300 meets the stored maximum of 300, and an empty
  // range is invalid. The radius row also names the stored height of 60, since one message covers
  // both sizes.
  for (const auto& b : {Bad{R"({"live_voxel_mm": 0.04})", "live_voxel_mm 0.04 not in [0.05, 5]"},
                        Bad{R"({"min_depth_mm": 300})", "depth range [300, 300] invalid"},
                        Bad{R"({"roi_radius_mm": 4})", "roi_radius_mm 4 not in [5, 200] or roi_height_mm 60 not in [5, 300]"},
                        Bad{R"({"live_voxel_mm": 1, "min_depth_mm": -1})", "depth range [-1, 300] invalid"},
                        Bad{R"({"exposure_us": -1})", nullptr}, Bad{R"({"exposure_us": 1.5})", nullptr},
                        Bad{R"({"voxel": 1})", nullptr}}) {
    auto r = set(b.params);
    ASSERT_FALSE(r) << b.params;
    EXPECT_EQ(r.error().code(), "invalid-params") << b.params;
    if (b.text) {
      EXPECT_EQ(r.error().text, b.text) << b.params;
    }
  }
  // One refused row paired a valid voxel of 1 with a bad depth. Reading 5 here shows that such a
  // request is dropped as a whole and not applied in part.
  EXPECT_EQ(set("{}")->at("live_voxel_mm"), 5.0);  // failures stored nothing

  // Settings made before connecting stay in force; a running scan refuses changes.
  ASSERT_TRUE(set(R"({"live_voxel_mm": 0.3})"));
  ASSERT_TRUE(set(R"({"fill_light": false})"));
  ASSERT_TRUE(c.execute("scan.connect", fast_sim(), kNever));
  EXPECT_EQ(c.session().settings().fill_light, false);
  ASSERT_TRUE(c.execute("scan.start", Value(), kNever));
  // A null field asks for no change and is therefore accepted during a scan; the next call sets a
  // value and is refused.
  EXPECT_TRUE(set(R"({"use_roi": null})"));
  EXPECT_EQ(set(R"({"use_roi": false})").error().message(), "cannot change settings while the scan is Scanning");
  EXPECT_TRUE(c.session().settings().use_roi);
}

}  // namespace
}  // namespace qv_scanner::control
