// The subcommands end to end, in process, on the real host.
#include <gtest/gtest.h>

#include "qv_base/version.hpp"
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_cli/commands.hpp"
#include "qv_control/auth.hpp"
#include "support/fake_bridge.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_mesh/stl.hpp"
#include "support/ran.hpp"
#include "support/run_env.hpp"

namespace qv_cli {
namespace {

using qv_cli_test::cli;
using qv_cli_test::Ran;

// A small open dome, written as a binary STL.
void write_scan(const std::string& path) {
  std::vector<qv_mesh::Vec3f> v;
  std::vector<qv_mesh::Face> f;
  // Twelve points a side give 144 vertices and 11 * 11 * 2 = 242 triangles.
  const int n = 12;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Dividing by n - 1 puts the last row exactly on the edge: i = 11 gives x = 20 and j = 11
      // gives y = 15. The height is greatest near the middle and falls to 8 - 0.01 * (400 + 225) =
      // 1.75 at the corners.
      const float x = -20.0f + 40.0f * float(i) / (n - 1), y = -15.0f + 30.0f * float(j) / (n - 1);
      v.push_back({x, y, 8.0f - 0.01f * (x * x + y * y)});
    }
  for (uint32_t i = 0; i + 1 < uint32_t(n); ++i)
    for (uint32_t j = 0; j + 1 < uint32_t(n); ++j) {
      // The index follows the push order above, where j runs fastest, so a + 1 is the next point
      // in y and a + n the next in x. Both triangles of a cell wind counterclockwise seen from +z,
      // which keeps the normals facing up.
      const uint32_t a = i * n + j;
      f.push_back({a, a + n, a + 1});
      f.push_back({a + 1, a + n, a + n + 1});
    }
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  // A fatal assertion returns from the function it stands in, so this helper must return void, and
  // a failure here does not by itself end the caller.
  ASSERT_TRUE(qv_mesh::io::stl::write_binary(sink, qv_mesh::TriMesh(v, f)).has_value());
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before a command opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives a test a folder named after it with one scan inside, `upper.stl`. Tests build further
// paths with `path()`, which only joins names and creates nothing, so a path can also stand for a
// file that does not exist.
struct Commands : ::testing::Test {
  std::filesystem::path dir;
  std::string scan;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("qv-cli-cmd-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clearing first removes what an aborted earlier run of the same test may have left, since the
    // folder name is the same on each run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    scan = (dir / "upper.stl").string();
    write_scan(scan);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Checks an expected failure as a whole: status 1, empty standard output and exactly one error
  // line. Tests whose message has a part they do not fix compare the beginning of `err` themselves
  // instead.
  static void failed(const Ran& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "a failure prints nothing on standard output";
    EXPECT_EQ(r.err, "error: " + message + "\n");
  }
};

TEST_F(Commands, NoArgumentsPrintsTheHelp) {
  Ran r = cli({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, top_help());
  EXPECT_EQ(r.err, "");
  // `render` without its options is a usage error and ends with status 2, unlike the status 1 that
  // `failed()` expects of a well-formed command that cannot be carried out.
  Ran bad = cli({"render"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("error: ")) << bad.err;
}

TEST_F(Commands, InfoWithoutInputsCountsTheCommandsList) {
  Ran info = cli({"info"});
  ASSERT_EQ(info.status, 0) << info.err;
  Value v = Value::parse(info.out);
  // Parsing and printing again must give the same bytes, which pins the layout, the key order and
  // the single newline at the end as well as the values.
  EXPECT_EQ(info.out, qv_json::to_text(v, qv_json::Style::Pretty).value() + "\n");
  Ran list = cli({"commands"});
  ASSERT_EQ(list.status, 0);
  // The plain listing has one line per command and no heading, so its newlines count the commands.
  // Adding a command therefore needs no change here.
  const auto lines = std::count(list.out.begin(), list.out.end(), '\n');
  EXPECT_EQ(v["commands"], lines);
  EXPECT_EQ(v["bridge_protocol"], "quorvex-control/1");
  EXPECT_EQ(v["cli"], "quorvex-cli");
  EXPECT_EQ(v["mcp_protocol"], "2025-06-18");
  EXPECT_EQ(v["name"], "Quorvex");
  EXPECT_EQ(v["version"], std::string(qv_base::kVersion));
  EXPECT_EQ(v["views"], Value::parse(R"(["occlusal","occlusal_lower","frontal","back","left","right","top","iso"])"));
  EXPECT_EQ(v["modules"], Value::parse(R"([{"id":"aligners","name":"Aligners","version":"0.2.0-alpha.14"}])"));
}

TEST_F(Commands, InfoWithInputs) {
  Ran r = cli({"info", "--in", scan});
  ASSERT_EQ(r.status, 0) << r.err;
  Value v = Value::parse(r.out);
  EXPECT_TRUE(v.contains("case"));
  ASSERT_TRUE(v.contains("import"));
  EXPECT_EQ(v["import"]["imported"].size(), 1u);
  EXPECT_EQ(v["import"]["imported"][0]["role"], "upper");

  failed(cli({"info", "--role", "upper"}), "--role needs a scan file given with --in");
  // Three roles fit neither accepted form, one for all scans or one per scan. `b.stl` was never
  // written, so this message also shows that the counts are compared before the scans are opened.
  failed(cli({"info", "--in", scan, "--in", path("b.stl"), "--role", "upper", "--role", "lower", "--role", "bite"}),
         "--role was given 3 times for 2 scan file(s): give it once (for all the scans) or once per scan file");
  failed(cli({"info", "--in", scan, "--in", path("case.qvprj")}),
         "--in " + path("case.qvprj") + ": a project (.qvprj) is only allowed as the first --in; give scans after it");
  // A project that cannot be opened is reported with its path after `--in`, while a missing scan,
  // below, gets the prefix `--in: `. The rest of either message is left open.
  Ran project = cli({"info", "--in", path("missing.qvprj"), "--in", scan});
  EXPECT_EQ(project.status, 1);
  EXPECT_TRUE(project.err.starts_with("error: --in " + path("missing.qvprj") + ": ")) << project.err;
  Ran none = cli({"info", "--in", path("missing.stl")});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("error: --in: ")) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(Commands, CommandsTableAndJson) {
  Ran text = cli({"commands"});
  ASSERT_EQ(text.status, 0);
  std::istringstream lines(text.out);
  size_t column = 0;
  for (std::string l; std::getline(lines, l);) {
    const size_t id_end = l.find(' ');
    const size_t label = l.find_first_not_of(' ', id_end);
    // The first line sets the column at which labels start, and each later line has to match it.
    // Zero can mean "not set yet" because a label never starts a line; the id stands there.
    if (column == 0) column = label;
    EXPECT_EQ(label, column) << l;
  }
  Ran json = cli({"commands", "--json"});
  ASSERT_EQ(json.status, 0);
  Value rows = Value::parse(json.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["id"], "project.new");
  EXPECT_EQ(rows[0]["source"], "session");
  // Looks at the raw text because parsing would drop what is tested here: the indentation and the
  // order of the keys.
  EXPECT_NE(json.out.find("{\n    \"id\": \"project.new\",\n    \"label\": "), std::string::npos) << json.out;
  size_t longest = 0;
  for (const auto& r : rows) longest = std::max(longest, r["id"].get<std::string>().size());
  // The table pads ids to the longest one plus two spaces. The longest id comes from the JSON
  // listing, so the two outputs also have to agree on the commands they hold.
  EXPECT_EQ(column, longest + 2);
}

TEST_F(Commands, Describe) {
  Ran text = cli({"describe", "view.set"});
  ASSERT_EQ(text.status, 0) << text.err;
  Ran json = cli({"describe", "view.set", "--json"});
  Value d = Value::parse(json.out);
  // The expected text is put together from the JSON answer, so the two forms cannot drift apart,
  // and a reworded label or doc needs no change here.
  const std::string expected = "view.set - " + d["label"].get<std::string>() + " (session)\n\n" +
                               d["doc"].get<std::string>() + "\n\nParameters (JSON Schema):\n" +
                               qv_json::to_text(d["params_schema"], qv_json::Style::Pretty).value() + "\n";
  EXPECT_EQ(text.out, expected);
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.items()) keys.push_back(k);
  // Comparing the whole list of keys catches a field that is added as well as one that is lost.
  EXPECT_EQ(keys, (std::vector<std::string>{"doc", "doc_key", "id", "label", "label_key", "params_schema", "source"}));
  failed(cli({"describe", "no.such.command"}), "unknown command no.such.command");
}

TEST_F(Commands, RunWithNothingPrintsEmptyResults) {
  Ran r = cli({"run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"results\": []\n}\n");
}

TEST_F(Commands, RunScriptsFromCmdAndFiles) {
  const std::string steps = path("steps.txt");
  // The file starts with a UTF-8 byte order mark and has CRLF line ends, a comment and an empty
  // line. Those must all be skipped or stripped, leaving one command, here in its JSON object
  // form.
  std::ofstream(steps, std::ios::binary) << "\xEF\xBB\xBF# views\r\n\r\n{\"id\":\"view.set\",\"params\":{\"view\":\"iso\"}}\r\n";
  // Commands and command files run in the order they are given, so the file's `view.set` lands
  // between the two `--cmd` entries and becomes result 1 of 0 to 2.
  Ran r = cli({"run", "--in", scan, "--cmd", "view.set={\"wireframe\":true}", "--cmd-file", steps, "--cmd", "edit.undo"});
  ASSERT_EQ(r.status, 0) << r.err;
  Value v = Value::parse(r.out);
  ASSERT_EQ(v["results"].size(), 3u);
  EXPECT_EQ(v["results"][0]["id"], "view.set");
  EXPECT_EQ(v["results"][1]["output"]["view"], "iso");
  EXPECT_EQ(v["results"][2]["id"], "edit.undo");
  EXPECT_EQ(v["import"]["imported"].size(), 1u);
  // `saved` appears only with `--save` and `case` only with `--print`; this run gave neither.
  // `RunSaveAndPrint` checks the opposite case.
  EXPECT_FALSE(v.contains("saved"));
  EXPECT_FALSE(v.contains("case"));

  const std::string bad = path("bad.txt");
  std::ofstream(bad) << "edit.undo\n\n  # fine\nview.set=[1]\n";
  failed(cli({"run", "--cmd", "edit.undo", "--cmd-file", bad}), bad + ":4: parameters of view.set must be a JSON object");
  failed(cli({"run", "--cmd-file", path("none.txt"), "--cmd", "edit.undo"}),
         path("none.txt") + ": No such file or directory");
  // Commands are numbered from 1 in messages, so the second `--cmd` is reported as 2, together
  // with its id.
  failed(cli({"run", "--cmd", "edit.undo", "--cmd", "no.such"}), "--cmd 2 (no.such): unknown command no.such");
  // Three things are wrong here: `a` is no command, the JSON of `b` is cut off and the scan is
  // missing. The JSON error is the one reported, so scripts are parsed before ids are looked up or
  // inputs are read.
  Ran broken = cli({"run", "--cmd", "a", "--cmd", "b={", "--in", path("missing.stl")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("error: --cmd 2: parameters of b: ")) << broken.err;
}

TEST_F(Commands, RunSaveAndPrint) {
  // The path has no extension; saving adds `.qvprj`, as the check for `case.qvprj` shows. No
  // command is needed for a save.
  Ran r = cli({"run", "--in", scan, "--save", path("case"), "--print"});
  ASSERT_EQ(r.status, 0) << r.err;
  Value v = Value::parse(r.out);
  EXPECT_TRUE(std::filesystem::exists(path("case.qvprj")));
  EXPECT_TRUE(v.contains("saved"));
  EXPECT_TRUE(v.contains("case"));
  EXPECT_TRUE(v.contains("import"));
  Ran again = cli({"info", "--in", path("case.qvprj")});
  ASSERT_EQ(again.status, 0) << again.err;
  // Opening a project is not an import, so the `import` section is absent although the case holds
  // the scan that was imported earlier.
  EXPECT_FALSE(Value::parse(again.out).contains("import"));
  Ran into_missing = cli({"run", "--save", path("no/such/dir/case")});
  EXPECT_EQ(into_missing.status, 1);
  EXPECT_TRUE(into_missing.err.starts_with("error: --save " + path("no/such/dir/case") + ": ")) << into_missing.err;
}

// Decodes the PNG fully; its width and height.
std::pair<uint32_t, uint32_t> decode_png(const std::string& file) {
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call. A file that cannot be read gives 0 by 0, which no expected size matches.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return {0, 0};
  // The format is chosen after the header is read and before the buffer is sized, because
  // `PNG_IMAGE_SIZE` depends on it. RGBA takes four bytes a pixel: 320 by 200 needs 256,000 bytes.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {0, 0};
  // Something was drawn: not every pixel is the background.
  bool varied = false;
  // Compares pixels, four bytes at a time, with the first one and stops at the first that differs.
  // Starting at byte 4 skips comparing the first pixel with itself.
  for (size_t i = 4; i < px.size() && !varied; i += 4) varied = std::memcmp(&px[i], &px[0], 4) != 0;
  EXPECT_TRUE(varied) << "the image is one flat colour";
  return {img.width, img.height};
}

TEST_F(Commands, RenderWritesAValidPng) {
  const std::string out = path("front.png");
  // The capital X and the capitalised view name are deliberate input: both must be accepted, and
  // the view comes back in the spelling it was given.
  Ran r = cli({"render", "--in", scan, "--view", "Frontal", "--size", "320X200", "--supersample", "1", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  Value v = Value::parse(r.out);
  EXPECT_EQ(v["view"], "Frontal");
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 200);
  EXPECT_EQ(v["path"], out);
  EXPECT_EQ(v["bytes"], std::filesystem::file_size(out));
  EXPECT_TRUE(v.contains("import"));
  EXPECT_EQ(decode_png(out), std::make_pair(320u, 200u));
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "height", "import", "path", "view", "width"}));
}

TEST_F(Commands, RenderRefusals) {
  // The size is checked before any input is read.
  failed(cli({"render", "--in", path("missing.stl"), "--size", "1024", "--out", path("a.png")}),
         "--size must look like 1024x768, not \"1024\"");
  // The quote inside the value is escaped in the message, so the user sees \"a\\\"b\" and can tell
  // where the value ends.
  failed(cli({"render", "--size", "a\"b", "--out", path("a.png")}), "--size must look like 1024x768, not \"a\\\"b\"");
  Ran view = cli({"render", "--in", scan, "--view", "sideways", "--out", path("v.png")});
  EXPECT_EQ(view.status, 1);
  EXPECT_NE(view.err.find("sideways"), std::string::npos) << view.err;
  failed(cli({"render", "--in", scan, "--size", "64x48", "--supersample", "1", "--out", path("no/dir/a.png")}),
         path("no/dir/a.png") + ": No such file or directory");
}

// A link planted where a careless render would put its temporary (the
// output's name with the process id) leaves the file it points to alone.
TEST_F(Commands, RenderNeverWritesThroughAPlantedTemporary) {
  const std::string out = path("front.png");
  std::ofstream(path("victim.txt")) << "precious";
  // The subcommand runs inside this process, so `getpid()` here gives the same number that a
  // temporary named after the process id would carry.
  std::filesystem::create_symlink(path("victim.txt"), out + "." + std::to_string(::getpid()) + ".tmp");
  Ran r = cli({"render", "--in", scan, "--size", "64x48", "--supersample", "1", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream victim(path("victim.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  EXPECT_EQ(decode_png(out), std::make_pair(64u, 48u));
  // No temporary may be left behind. The planted link is let through as a symlink, and `front.png`
  // itself does not match because the prefix ends in a dot.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("front.png.") && !e.is_symlink()) << e.path();
}

// Scans and command files that never end, block or are huge are refused at
// once with a clear error, by the command line and by the MCP server, which
// keeps its session and answers the next request.
TEST_F(Commands, EndlessAndHugeInputsRefusedAtOnce) {
  // Each input goes wrong in its own way: `/dev/zero` never ends, opening a pipe that has no
  // writer blocks, and the large file would take far too long to read. Hence the kind and size of
  // a file must be checked before its content is read.
  std::filesystem::create_symlink("/dev/zero", path("zero.stl"));
  ASSERT_EQ(::mkfifo(path("pipe.stl").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("cmds.txt").c_str(), 0600), 0);
  std::ofstream(path("huge.stl")) << "solid";
  // 64 << 30 is 64 GiB, or 68,719,476,736 bytes; without the 64-bit cast the shift would overflow
  // an int. Only the length is set, and no data is written.
  std::filesystem::resize_file(path("huge.stl"), uint64_t(64) << 30);
  const std::pair<std::string, std::string> inputs[] = {
      {"zero.stl", "not a regular file"}, {"pipe.stl", "not a regular file"}, {"huge.stl", "file larger than the size limit"}};
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& [name, why] : inputs) {
    Ran r = cli({"info", "--in", path(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(why), std::string::npos) << name << ": " << r.err;
  }
  Ran cmds = cli({"run", "--cmd-file", path("cmds.txt")});
  EXPECT_EQ(cmds.status, 1);
  EXPECT_EQ(cmds.err, "error: " + path("cmds.txt") + ": not a regular file\n");
  // One second covers all four refusals together, so reading any of the inputs to its end or
  // waiting on a pipe would show up here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

  // Builds one request on a line of its own. The path is inserted without JSON escaping, so it
  // must not contain quotes or backslashes.
  auto import = [&](int id, const std::string& file) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"import_scan","arguments":{"path":")" + file + R"("}}})" "\n";
  };
  const std::string input = import(1, scan) + import(2, path("zero.stl")) + import(3, path("pipe.stl")) +
                            import(4, path("huge.stl")) +
                            R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"inspect","arguments":{}}})" "\n";
  Ran r = cli({"mcp"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<Value> replies;
  for (std::string l; std::getline(lines, l);) replies.push_back(Value::parse(l)["result"]);
  ASSERT_EQ(replies.size(), 5u) << r.out;
  // A successful reply has no `isError` key at all, so its absence is tested rather than a false
  // value.
  EXPECT_FALSE(replies[0].contains("isError")) << r.out;
  // Reply 0 belongs to the good scan, so reply i answers the refused input i - 1: reply 1 is
  // `zero.stl`, reply 3 is `huge.stl`.
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(replies[i]["isError"], true) << i;
    EXPECT_NE(replies[i]["content"][0]["text"].get<std::string>().find(inputs[i - 1].second), std::string::npos) << i;
  }
  EXPECT_FALSE(replies[4].contains("isError")) << r.out;
  EXPECT_NE(replies[4].dump().find("upper"), std::string::npos) << "the imported scan is still in the session";
}

TEST_F(Commands, McpServesTheSessionUntilTheInputEnds) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"import_scan","arguments":{"path":")" + scan +
      R"("}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"render","arguments":{"width":64,"height":48}}})"
      "\n";
  // The input holds two requests and then ends, which has to stop the server with status 0. The
  // second request renders the scan imported by the first, so both must reach one session.
  Ran r = cli({"mcp"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string a, b;
  std::getline(lines, a);
  std::getline(lines, b);
  Value imported = Value::parse(a);
  EXPECT_FALSE(imported["result"].contains("isError")) << a;
  EXPECT_EQ(imported["result"]["structuredContent"]["imported"].size(), 1u);
  Value image = Value::parse(b)["result"]["content"][0];
  EXPECT_EQ(image["type"], "image");
  // The eight signature bytes are 64 bits: ten Base64 characters hold 60, and the eleventh holds
  // the last four plus two zero bits from the next byte. That is why the prefix can be compared
  // without padding.
  EXPECT_TRUE(image["data"].get<std::string>().starts_with("iVBORw0KGgo")) << "PNG signature in Base64";
}

// `mcp --connect` serves the tools on the app behind the bridge; each test
// runs in a process of its own, so the variable stays with it.
TEST_F(Commands, McpConnectServesTheAppsCommands) {
  const qv_control::Token token = *qv_control::random_nonce();
  // The file and the bridge must hold the same token, and the variable has to name the file before
  // `mcp` starts, or the handshake has nothing to match.
  test::write_token_file(dir / "control.token", token);
  ::setenv("QV_CONTROL_TOKEN_FILE", path("control.token").c_str(), 1);
  // Answers `list` and `render` with fixed values and any other request passed to it with an error
  // that repeats the id asked for. The test can then tell that a reply came from the bridge and
  // not from a session of its own.
  test::FakeBridge bridge(token, [](const Value& r) -> std::optional<std::string> {
    if (r["method"] == "list") return test::result_line(r["id"], Value::array({Value{{"id", "app.only"}}}));
    if (r["method"] == "render") return test::result_line(r["id"], Value{{"png", "iVBORw0KGgo="}});
    return test::error_line(r["id"], -32000, "unknown command " + r["params"].value("id", ""));
  });
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_commands","arguments":{}}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute","arguments":{"id":"x.y"}}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"render","arguments":{}}})" "\n";
  Ran r = cli({"mcp", "--connect", std::to_string(bridge.port())}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<Value> replies;
  for (std::string l; std::getline(lines, l);) replies.push_back(Value::parse(l)["result"]);
  ASSERT_EQ(replies.size(), 3u) << r.out;
  EXPECT_EQ(Value::parse(replies[0]["content"][0]["text"].get<std::string>()), Value::parse(R"([{"id":"app.only"}])"));
  EXPECT_EQ(replies[1]["isError"], true);
  EXPECT_EQ(replies[1]["content"][0]["text"], "unknown command x.y");
  EXPECT_EQ(replies[2]["content"][0]["type"], "image");
  EXPECT_EQ(replies[2]["content"][0]["data"], "iVBORw0KGgo=");
  std::vector<std::string> methods;
  for (const Value& q : bridge.requests()) methods.push_back(q["method"]);
  // The handshake happens once, before the first tool call, and each tool call then causes exactly
  // one request, in the order of the input.
  EXPECT_EQ(methods, (std::vector<std::string>{"auth.hello", "auth.proof", "list", "execute", "render"}));

  // Nothing listens on the port any more: refused before reading the input.
  const uint16_t port = bridge.port();
  // The port number is copied before the bridge is joined, because the call below needs it once
  // the bridge is gone.
  bridge.join();
  failed(cli({"mcp", "--connect", std::to_string(port)}, "not read"),
         "cannot reach the app at 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
}  // namespace qv_cli
