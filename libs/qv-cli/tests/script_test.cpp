/*
 * Checks how command text becomes steps with an id, a source label and JSON parameters. parse_cmd
 * reads the COMMAND or COMMAND=JSON form, parse_line adds JSON objects, comments and blank lines,
 * and read_cmd_file labels each line with its path and number and stops at the first bad one. The
 * label starts each parse error, so the tests compare whole messages where the text is the
 * parser's own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qv_cli/script.hpp"

namespace qv_cli::script {
namespace {

using qv_json::Value;

// The text is cut at the first "=", so the one inside "a=b" stays in the JSON. White space around
// the id goes, Unicode spaces included, and a command without "=" has null parameters.
TEST(ParseCmd, Forms) {
  struct Case {
    const char* text;
    const char* id;
    const char* params;  // JSON text
  };
  const Case cases[] = {
      {"edit.undo", "edit.undo", "null"},
      {"  edit.undo \t", "edit.undo", "null"},
      {"\xE2\x80\x83view.set\xC2\xA0", "view.set", "null"},  // em space, no-break space
      {"view.set = {}", "view.set", "{}"},
      {"view.set=null", "view.set", "null"},
      {R"(project.new={"patient_code":"a=b"})", "project.new", R"({"patient_code":"a=b"})"},
  };
  for (const auto& c : cases) {
    auto s = parse_cmd(c.text, "--cmd 1");
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error();
    EXPECT_EQ(s->id, c.id);
    EXPECT_EQ(s->source, "--cmd 1");
    EXPECT_EQ(s->params, Value::parse(c.params)) << c.text;
  }
}

TEST(ParseCmd, Errors) {
  struct Case {
    const char* text;
    // Used where the JSON reader's own words follow; whole is used where the full text is known.
    const char* prefix;  // the message starts with it
    const char* whole;   // or nullptr
  };
  // The parameters are read before the name is checked: "=" fails on its JSON, while "={}" gets
  // past that and fails on the name. White space inside a name is refused, the wide space U+3000
  // too. The message shows the trimmed text with quotes and tabs escaped.
  const Case cases[] = {
      {"view.set=[1]", nullptr, "--cmd 2: parameters of view.set must be a JSON object"},
      {"view.set=5", nullptr, "--cmd 2: parameters of view.set must be a JSON object"},
      {"view.set={", "--cmd 2: parameters of view.set: ", nullptr},
      {"=", "--cmd 2: parameters of : ", nullptr},
      {"={}", nullptr, R"(--cmd 2: expected COMMAND or COMMAND=JSON, got "={}")"},
      {"edit undo", nullptr, R"(--cmd 2: expected COMMAND or COMMAND=JSON, got "edit undo")"},
      {"   ", nullptr, R"(--cmd 2: expected COMMAND or COMMAND=JSON, got "")"},
      {"a\"b\tc", nullptr, R"(--cmd 2: expected COMMAND or COMMAND=JSON, got "a\"b\tc")"},
      {"a\xE3\x80\x80" "b", nullptr, "--cmd 2: expected COMMAND or COMMAND=JSON, got \"a\xE3\x80\x80" "b\""},
  };
  for (const auto& c : cases) {
    auto s = parse_cmd(c.text, "--cmd 2");
    ASSERT_FALSE(s.has_value()) << c.text;
    if (c.whole) {
      EXPECT_EQ(s.error(), c.whole);
    }
    if (c.prefix) {
      EXPECT_TRUE(s.error().starts_with(c.prefix)) << s.error();
      // The start alone would also match a message that gives no reason.
      EXPECT_GT(s.error().size(), std::string_view(c.prefix).size()) << "the reader's message follows";
    }
  }
}

TEST(ParseLine, JsonLinesCommentsAndBlanks) {
  // Success with no step inside: nothing to run, and no error.
  EXPECT_EQ(parse_line("", "f:1").value(), std::nullopt);
  EXPECT_EQ(parse_line("   \t", "f:1").value(), std::nullopt);
  EXPECT_EQ(parse_line("  # edit.undo", "f:1").value(), std::nullopt);
  // The JSON form takes an id with a space, which the COMMAND form refuses, and passes over fields
  // it does not know.
  auto s = parse_line(R"( {"id": "a b", "params": {"x": 1}, "note": 3} )", "f:4");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(**s, (Step{"a b", "f:4", Value::parse(R"({"x":1})")}));
  // Null and missing parameters give the same step.
  EXPECT_EQ((*parse_line(R"({"id":"x","params":null})", "f:1"))->params, nullptr);
  EXPECT_EQ((*parse_line(R"({"id":"x"})", "f:1"))->params, nullptr);
  EXPECT_EQ(parse_line(R"({"id":1})", "f:2").error(), "f:2: missing string field \"id\"");
  EXPECT_EQ(parse_line(R"({"id":"x","params":[]})", "f:3").error(), "f:3: \"params\" must be a JSON object");
  EXPECT_TRUE(parse_line(R"({"id":"x")", "f:5").error().starts_with("f:5: "));
  // A line that is no JSON object falls back to the COMMAND=JSON form.
  EXPECT_EQ(parse_line("view.set={}", "f:6").value()->params, Value::object());
}

struct CmdFile : ::testing::Test {
  // The test's name is part of the path, so tests of this fixture do not share a folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qv-cli-script-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    auto p = (dir / name).string();
    // Binary mode keeps line ends and odd bytes as given, and the temporary stream closes the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(CmdFile, ByteOrderMarkAndCrlfReadLikePlainText) {
  // Six lines, of which 4, 5 and 6 hold commands; the last has no newline and must still be read.
  const std::string body = "# a script\n\n   \nedit.undo\n{\"id\":\"view.set\",\"params\":{\"view\":\"iso\"}}\nedit.redo";
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto plain = read_cmd_file(write("plain.txt", body));
  auto windows = read_cmd_file(write("win.txt", "\xEF\xBB\xBF" + crlf + "\r\n"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  ASSERT_EQ(plain->size(), 3u);
  ASSERT_EQ(windows->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*plain)[i].id, (*windows)[i].id);
    EXPECT_EQ((*plain)[i].params, (*windows)[i].params);
  }
  EXPECT_EQ((*plain)[0].source, dir.string() + "/plain.txt:4");
  EXPECT_EQ((*plain)[2].source, dir.string() + "/plain.txt:6");
  EXPECT_EQ((*windows)[1].source, dir.string() + "/win.txt:5");
}

TEST_F(CmdFile, FirstBadLineStopsWithItsLabel) {
  const std::string p = write("bad.txt", "edit.undo\n  # note\nedit undo\nview.set=[\n");
  auto r = read_cmd_file(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), p + ":3: expected COMMAND or COMMAND=JSON, got \"edit undo\"");
}

TEST_F(CmdFile, UnreadableFiles) {
  const std::string missing = (dir / "none.txt").string();
  EXPECT_EQ(read_cmd_file(missing).error(), missing + ": No such file or directory");
  EXPECT_EQ(read_cmd_file(dir.string()).error(), dir.string() + ": Is a directory");
  // A lone 0xE9 is Latin-1 and not UTF-8. The error names the file without a line number, unlike a
  // line that does not parse.
  const std::string latin1 = write("latin1.txt", "view.set={\"note\":\"caf\xE9\"}\n");
  EXPECT_EQ(read_cmd_file(latin1).error(), latin1 + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_cmd_file(write("empty.txt", "")).value().size(), 0u);
}

TEST(Trim, UnicodeWhiteSpace) {
  // Vertical tab, form feed, U+0085, U+2028, U+202F and U+205F all go from the ends, while the
  // space between a and b stays.
  EXPECT_EQ(trim("\x0B\x0C\xC2\x85 a b\xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is no White_Space
  // A byte that is not valid UTF-8 is kept as it is, and the space after it still goes.
  EXPECT_EQ(trim("\xFF "), "\xFF");
  EXPECT_EQ(trim(""), "");
}

}  // namespace
}  // namespace qv_cli::script
