/*
 * Tests the tool layer without a server: a tool name and its arguments go to `call` with a
 * FakeHost, and the tests compare the result object and the calls the host logged. Bad arguments
 * and host failures come back as ordinary results marked `isError`, whereas an unknown tool name
 * makes `call` itself fail. The last tests cover the base64 and pretty-printing helpers, which
 * need no host.
 */
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "qv_mcp/tools.hpp"

namespace qv_mcp {
namespace {

using testing::Call;
using testing::FakeHost;

struct Tools : ::testing::Test {
  std::vector<Call> calls;
  // Writes to the `calls` above. Settings such as `fail` last until the test changes them, and
  // each test starts with a new fixture.
  FakeHost host{&calls};

  // Results marked `isError` pass the check here, as they are values too; tests look at them with
  // `is_error`.
  Value run(std::string_view name, Value args = Value::object()) {
    auto r = call(host, name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Value());
  }
  static std::string text(const Value& result) { return result["content"][0]["text"].get<std::string>(); }
  // Successful results leave `isError` out, so an absent member reads as false.
  static bool is_error(const Value& result) { return result.value("isError", false); }
};

TEST_F(Tools, DefinitionsInOrderWithTheirSchemas) {
  Value defs = tool_definitions();
  // Stops the test on a wrong count, since the checks below index up to 12.
  ASSERT_EQ(defs.size(), 13u);
  const char* names[] = {"list_commands", "describe_command", "execute", "batch", "inspect", "open", "save",
                         "new_project", "import_scan", "undo", "redo", "steps", "render"};
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(defs[i]["name"], names[i]);
    EXPECT_TRUE(is_tool(names[i]));
    const Value& schema = defs[i]["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_TRUE(schema["properties"].is_object());
    EXPECT_TRUE(schema["required"].is_array());
    // The four are name, title, description and inputSchema.
    EXPECT_EQ(defs[i].size(), 4u);
  }
  // Tool names are case-sensitive.
  EXPECT_FALSE(is_tool("List_commands"));
  // The same limit that the batch tool enforces when it is called.
  EXPECT_EQ(defs[3]["inputSchema"]["properties"]["commands"]["maxItems"], 256);
  EXPECT_EQ(defs[3]["inputSchema"]["properties"]["commands"]["items"]["required"], Value::array({"id"}));
  const Value& paths = defs[8]["inputSchema"]["properties"]["paths"];
  EXPECT_EQ(paths["minItems"], 1);
  // The schema does not announce a limit on files; a list that is too long gets an error from the
  // tool instead.
  EXPECT_FALSE(paths.contains("maxItems"));
  EXPECT_EQ(defs[1]["inputSchema"]["required"], Value::array({"id"}));
  EXPECT_EQ(defs[0]["inputSchema"]["properties"], Value::object());
  EXPECT_EQ(defs[12]["inputSchema"]["properties"]["preset"]["enum"].size(), 7u);
  // Member order on the wire is by name.
  EXPECT_EQ(qv_json::dump(defs[9]),
            R"({"description":"Reverts the last change to the case.","inputSchema":{"additionalProperties":false,)"
            R"("properties":{},"required":[],"type":"object"},"name":"undo","title":"Undo"})");
}

TEST_F(Tools, ResultForms) {
  Value obj = run("inspect");
  EXPECT_FALSE(obj.contains("isError"));
  EXPECT_EQ(obj["structuredContent"]["op"], "inspect");
  // An object result is given twice, as structured content and as the same data in indented text.
  EXPECT_EQ(text(obj), pretty(obj["structuredContent"]));
  EXPECT_NE(text(obj).find("\n  \"arg\": null"), std::string::npos);

  // A string result: quoted text, no structured content; a list neither.
  Value str = run("inspect", Value{{"path", "name"}});
  EXPECT_EQ(text(str), "\"a text\"");
  EXPECT_FALSE(str.contains("structuredContent"));
  Value list = run("list_commands");
  EXPECT_FALSE(list.contains("structuredContent"));
  EXPECT_EQ(list["content"][0]["type"], "text");

  // The host's message becomes the text unchanged, as the single content entry.
  host.fail = "nothing at a.b";
  Value err = run("inspect", Value{{"path", "a.b"}});
  EXPECT_TRUE(is_error(err));
  EXPECT_EQ(text(err), "nothing at a.b");
  EXPECT_EQ(err["content"].size(), 1u);
}

TEST_F(Tools, ArgumentErrorsNeverReachTheHost) {
  // For a required argument an absent value and one of the wrong type give the same "missing"
  // message, while an optional one is told its type. For import_scan an empty `paths` next to a
  // `path` still counts as giving both.
  struct Case {
    const char* tool;
    Value args;
    const char* message;
  };
  const Case cases[] = {
      {"describe_command", Value::object(), "missing string argument `id`"},
      {"execute", Value{{"id", 5}}, "missing string argument `id`"},
      {"open", Value{{"path", 3}}, "missing string argument `path`"},
      {"inspect", Value{{"path", 1}}, "argument `path` must be a string"},
      {"save", Value{{"path", false}}, "argument `path` must be a string"},
      {"new_project", Value{{"patient_code", 7}}, "argument `patient_code` must be a string"},
      {"steps", Value{{"rewind", Value::array()}}, "argument `rewind` must be a string"},
      {"batch", Value::object(), "missing array argument `commands`"},
      {"batch", Value{{"commands", Value::object()}}, "missing array argument `commands`"},
      {"import_scan", Value{{"path", 1}}, "argument `path` must be a string"},
      {"import_scan", Value{{"paths", "a.stl"}}, "argument `paths` must be an array of strings"},
      {"import_scan", Value{{"paths", Value::array({"a.stl", 2})}}, "argument `paths` must be an array of strings"},
      {"import_scan", Value::object(), "give exactly one of `path` (one file) or `paths` (a non-empty list of files)"},
      {"import_scan", Value{{"path", "a.stl"}, {"paths", Value::array()}},
       "give exactly one of `path` (one file) or `paths` (a non-empty list of files)"},
      {"import_scan", Value{{"paths", Value::array()}},
       "give exactly one of `path` (one file) or `paths` (a non-empty list of files)"},
      {"import_scan", Value{{"path", "a.stl"}, {"role", 1}}, "argument `role` must be a string"},
  };
  for (const auto& c : cases) {
    calls.clear();
    Value r = run(c.tool, c.args);
    EXPECT_TRUE(is_error(r)) << c.tool;
    EXPECT_EQ(text(r), c.message) << c.tool << " " << c.args.dump();
    // The log would also show a list query, so import_scan must check its arguments before it asks
    // the host for its commands.
    EXPECT_TRUE(calls.empty()) << c.tool;
  }
}

TEST_F(Tools, BatchLimitsAndSteps) {
  Value cmds = Value::array();
  // Exactly the limit, which must pass and reach the host as one batch.
  for (int i = 0; i < 256; ++i) cmds.push_back(Value{{"id", "edit.undo"}});
  Value r = run("batch", Value{{"commands", cmds}});
  EXPECT_FALSE(is_error(r));
  EXPECT_EQ(calls.at(0).arg.size(), 256u);

  calls.clear();
  cmds.push_back(Value{{"id", "edit.undo"}});
  r = run("batch", Value{{"commands", cmds}});
  EXPECT_EQ(text(r), "argument `commands` holds 257 commands, at most 256 per batch");
  EXPECT_TRUE(calls.empty());

  // Positions count from 0, so the fourth entry, which has no `id`, is commands[3]. The three good
  // entries before it must not run either: a batch is checked whole before the host sees it.
  Value bad = Value::array({Value{{"id", "a"}}, Value{{"id", "b"}}, Value{{"id", "c"}}, Value{{"params", 1}}});
  r = run("batch", Value{{"commands", bad}});
  EXPECT_EQ(text(r), "commands[3]: missing `id`");
  EXPECT_EQ(text(run("batch", Value{{"commands", Value::array({"x"})}})), "commands[0]: missing `id`");
  EXPECT_TRUE(calls.empty());

  // Parameters are passed on as given, even a plain 5, and missing ones become null.
  r = run("batch", Value{{"commands", Value::array({Value{{"id", "a"}, {"params", 5}}, Value{{"id", "b"}}})}});
  EXPECT_EQ(calls.at(0).arg, Value::parse(R"([["a",5],["b",null]])"));
}

TEST_F(Tools, CommandShortcuts) {
  run("execute", Value{{"id", "view.set"}});
  run("execute", Value{{"id", "view.set"}, {"params", 5}});
  run("new_project");
  run("new_project", Value{{"patient_code", "P-1"}});
  run("steps");
  run("steps", Value{{"rewind", "teeth"}});
  run("undo");
  run("redo");
  run("save");
  run("open", Value{{"path", "a.qvprj"}});
  // Ten runs and ten calls: each tool made exactly one host call, so the indexes below follow the
  // order of the runs.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].arg, nullptr);
  EXPECT_EQ(calls[1].arg, 5);
  EXPECT_EQ(calls[2].id, "project.new");
  // Without a patient code the command still gets the member, as an empty text.
  EXPECT_EQ(calls[2].arg, Value::parse(R"({"patient_code":""})"));
  EXPECT_EQ(calls[3].arg, Value::parse(R"({"patient_code":"P-1"})"));
  // `steps` maps to two commands: it lists unless `rewind` is given, and that value is then sent
  // as `step`.
  EXPECT_EQ(calls[4].id, "steps.list");
  EXPECT_EQ(calls[4].arg, nullptr);
  EXPECT_EQ(calls[5].id, "steps.rewind");
  EXPECT_EQ(calls[5].arg, Value::parse(R"({"step":"teeth"})"));
  EXPECT_EQ(calls[6].op, "undo");
  EXPECT_EQ(calls[7].op, "redo");
  EXPECT_EQ(calls[8].arg, nullptr);
  EXPECT_EQ(calls[9].arg, "a.qvprj");
  // Goes to `call` directly, because `run` would report the missing value as a failure.
  EXPECT_FALSE(call(host, "no_such_tool", Value::object()).has_value());
}

TEST_F(Tools, ImportPicksTheModuleCommand) {
  run("import_scan", Value{{"paths", Value::array({"a.stl", "b.stl"})}, {"role", "upper"}});
  // Looks at the last call because the query for the command list is logged ahead of the import.
  EXPECT_EQ(calls.back().id, "case.import");
  EXPECT_EQ(calls.back().arg, Value::parse(R"({"files":[{"path":"a.stl"},{"path":"b.stl"}],"role":"upper"})"));

  // Entries may be objects or bare strings, and the one with a numeric id must not upset the
  // search. The bare `aligners.case.import-scans` has to win although `case.import` stands first.
  host.commands = Value::array({Value{{"id", "case.import"}}, Value{{"id", 3}}, "aligners.case.import-scans",
                                Value{{"id", "other.import-scans"}}});
  // An unknown role is passed on unchanged; the tool checks only that it is a string.
  run("import_scan", Value{{"path", "a.stl"}, {"role", "sideways"}});
  EXPECT_EQ(calls.back().id, "aligners.case.import-scans");
  EXPECT_EQ(calls.back().arg, Value::parse(R"({"path":"a.stl","role":"sideways"})"));

  // A failing command list does not fail the import; it falls back to `case.import`.
  host.list_fails = true;
  run("import_scan", Value{{"path", "a.stl"}});
  EXPECT_EQ(calls.back().id, "case.import");

  Value many = Value::array();
  // The `<=` adds one file more than allowed: 25 for a limit of 24.
  for (size_t i = 0; i <= kMaxImportFiles; ++i) many.push_back("x.stl");
  EXPECT_EQ(text(run("import_scan", Value{{"paths", many}})),
            "argument `paths` holds 25 files, at most 24 per call");
}

TEST_F(Tools, RenderForms) {
  Value r = run("render", Value{{"width", 10}});
  // The host succeeded but gave no image, which the tool reports as an error result.
  EXPECT_EQ(text(r), kRenderUnavailable);
  EXPECT_TRUE(is_error(r));
  EXPECT_EQ(calls.back().arg, Value::parse(R"({"width":10})"));

  // Four bytes are no complete image, so the tool encodes what the host gives without checking it.
  // 89 50 4E becomes "iVBO" and the single 47 becomes "Rw==".
  host.image = Png{0x89, 'P', 'N', 'G'};
  r = run("render");
  EXPECT_FALSE(r.contains("isError"));
  EXPECT_EQ(r["content"][0], Value::parse(R"({"data":"iVBORw==","mimeType":"image/png","type":"image"})"));

  // The fake host looks at `fail` before `image`, so the image set above is not returned.
  host.fail = "`stage` must be a non-negative integer";
  EXPECT_EQ(text(run("render", Value{{"stage", -1}})), "`stage` must be a non-negative integer");
}

TEST(Base64, Rfc4648Vectors) {
  auto enc = [](std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foob"), "Zm9vYg==");
  EXPECT_EQ(enc("fooba"), "Zm9vYmE=");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // Bytes above 0x7F would show a sign extension. FF FE FD splits into the 6-bit values 63, 63, 59
  // and 61, which are "//79" and also cover the slash of the standard alphabet.
  const uint8_t hi[] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(base64_encode(hi), "//79");
}

TEST(Base64, DecodeIsTheStrictInverse) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < 40; ++n) {
    // Lengths 0 to 39 go through all three padding cases; `value` throws, and so fails the test,
    // if decoding is refused.
    EXPECT_EQ(base64_decode(base64_encode(bytes)).value(), bytes) << n;
    // The cast wraps at 256, so the bytes vary: n = 3 gives 224 and n = 4 gives 297 - 256 = 41.
    bytes.push_back(static_cast<uint8_t>(n * 73 + 5));
  }
  EXPECT_EQ(base64_decode("//79").value(), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD}));
  struct Bad {
    const char* text;
    const char* error;
  };
  // Bits that padding leaves unused must be zero: in "Zg==" the g is 100000, but the h in "Zh=="
  // is 100001 and is refused at offset 1. The length is checked before the characters, so "Zm9v\n"
  // fails for its 5 bytes and not for the line feed. Padding in the middle and the URL alphabet's
  // "-" are invalid characters.
  for (const Bad& b : {Bad{"Zg=", "the length is not a multiple of 4"}, Bad{"Zg", "the length is not a multiple of 4"},
                       Bad{"Zh==", "trailing bits at offset 1"}, Bad{"Zm9=", "trailing bits at offset 2"},
                       Bad{"Z===", "invalid character at offset 1"}, Bad{"Zg==Zg==", "invalid character at offset 2"},
                       Bad{"Zm-v", "invalid character at offset 2"}, Bad{"Zm9v\n", "the length is not a multiple of 4"},
                       Bad{"=m9v", "invalid character at offset 0"}, Bad{"Zm 9", "invalid character at offset 2"}}) {
    auto r = base64_decode(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error) << b.text;
  }
}

TEST(Pretty, BrokenUtf8StillWrites) {
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  Value v = Value{{"path", std::string("a\xFF" "b")}};
  // The bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and the text comes out on one
  // line without the usual indentation.
  EXPECT_EQ(pretty(v), "{\"path\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
}  // namespace qv_mcp
