/*
 * Checks how parse turns a command line into either a Cli, whose cmd variant holds the arguments
 * of the chosen subcommand, or a ParseExit with a status and the text for out and err. Two helpers
 * unwrap these outcomes: cmd_of for accepted lines and exit_of for lines that end in the parser.
 * The tests cover defaults and given values, the order of script options, a table of refused
 * lines, and the help and version texts. No command is run here, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "qv_base/version.hpp"

#include "qv_cli/cli.hpp"

namespace qv_cli {
namespace {

// Reports a refusal with its error text first, because the std::get on the next step then throws
// and ends the test. An accepted line without a subcommand fails the expectation but still returns
// a default Cmd, so an empty command line has to be checked through parse itself.
Cmd cmd_of(const std::vector<std::string>& args) {
  auto r = parse(args);
  if (auto* e = std::get_if<ParseExit>(&r)) ADD_FAILURE() << "refused: " << e->err;
  const Cli& cli = std::get<Cli>(r);
  EXPECT_TRUE(cli.cmd.has_value());
  return cli.cmd.value_or(Cmd{});
}

// The mirror of cmd_of: an accepted line is recorded as a failure and an empty ParseExit is
// returned, so the caller's own comparisons still run.
ParseExit exit_of(const std::vector<std::string>& args) {
  auto r = parse(args);
  if (auto* e = std::get_if<ParseExit>(&r)) return *e;
  ADD_FAILURE() << "accepted";
  return {};
}

// --out is given because render is refused without it; the remaining fields show what the parser
// fills in by itself.
TEST(Grammar, RenderDefaults) {
  auto r = std::get<RenderArgs>(cmd_of({"render", "--out", "a.png"}));
  EXPECT_EQ(r.view, "occlusal");
  EXPECT_EQ(r.size, "1024x768");
  EXPECT_EQ(r.supersample, 2u);
  EXPECT_EQ(r.model, "teeth");
  EXPECT_FALSE(r.stage.has_value());
  EXPECT_FALSE(r.background.has_value());
  EXPECT_TRUE(r.visible.empty());
  EXPECT_FALSE(r.wireframe);
  EXPECT_EQ(r.out, "a.png");
}

TEST(Grammar, RenderValues) {
  // Mixes the --name=value and --name value forms. --visible both splits at commas and adds up
  // over repeats, so "upper,lower" followed by "bite" gives three names in that order.
  auto r = std::get<RenderArgs>(cmd_of({"render", "--out=front.png", "--view", "Frontal", "--size", "800X600",
                                        "--visible", "upper,lower", "--visible", "bite", "--stage", "0",
                                        "--supersample", "0", "--background", "#102030", "--model", "scan",
                                        "--wireframe"}));
  EXPECT_EQ(r.out, "front.png");
  // View and size come back exactly as typed, capitals included, so the parser neither folds their
  // case nor splits the size into numbers.
  EXPECT_EQ(r.view, "Frontal");
  EXPECT_EQ(r.size, "800X600");
  EXPECT_EQ(r.visible, (std::vector<std::string>{"upper", "lower", "bite"}));
  // Zero must stay distinct from an absent option: stage is an optional, and here it holds 0
  // rather than being empty.
  EXPECT_EQ(r.stage, 0u);
  EXPECT_EQ(r.supersample, 0u);
  EXPECT_EQ(r.background, "#102030");
  EXPECT_EQ(r.model, "scan");
  EXPECT_TRUE(r.wireframe);
  // 4294967295 is the largest 32-bit unsigned value and must survive unchanged; one more is
  // refused in the table of bad lines below.
  EXPECT_EQ(std::get<RenderArgs>(cmd_of({"render", "--out", "a", "--stage", "4294967295"})).stage, 4294967295u);
}

TEST(Grammar, ScriptKeepsCommandLineOrder) {
  // File and command options are interleaved on purpose of order: both kinds go into one list, so
  // a.txt, edit.undo, b.txt and view.set={} keep their places. The --in and --role options between
  // them go to separate lists and leave no gap.
  auto r = std::get<RunArgs>(cmd_of({"run", "--cmd-file", "a.txt", "--in", "x.stl", "--cmd", "edit.undo",
                                     "--cmd-file=b.txt", "--cmd=view.set={}", "--role", "upper", "--save", "out",
                                     "--print"}));
  ASSERT_EQ(r.script.args.size(), 4u);
  EXPECT_EQ(r.script.args[0].kind, ScriptArg::Kind::File);
  EXPECT_EQ(r.script.args[0].text, "a.txt");
  EXPECT_EQ(r.script.args[1].kind, ScriptArg::Kind::Cmd);
  EXPECT_EQ(r.script.args[1].text, "edit.undo");
  EXPECT_EQ(r.script.args[2].text, "b.txt");
  // The text after the first equals sign is kept whole, including the second one; splitting the id
  // from its JSON is left to a later step.
  EXPECT_EQ(r.script.args[3].text, "view.set={}");
  EXPECT_EQ(r.script.inputs.input, std::vector<std::string>{"x.stl"});
  EXPECT_EQ(r.script.inputs.role, std::vector<std::string>{"upper"});
  EXPECT_EQ(r.save, "out");
  EXPECT_TRUE(r.print);
  // A run without options is accepted by the grammar, with an empty script and no save path.
  auto bare = std::get<RunArgs>(cmd_of({"run"}));
  EXPECT_FALSE(bare.save.has_value());
  EXPECT_TRUE(bare.script.args.empty());
}

TEST(Grammar, OtherSubcommands) {
  EXPECT_EQ(std::get<InfoArgs>(cmd_of({"info", "--in", "a.qvprj", "--in", "b.stl"})).inputs.input.size(), 2u);
  EXPECT_TRUE(std::get<CommandsArgs>(cmd_of({"commands", "--json"})).json);
  auto d = std::get<DescribeArgs>(cmd_of({"describe", "edit.undo", "--json"}));
  EXPECT_EQ(d.id, "edit.undo");
  EXPECT_TRUE(d.json);
  EXPECT_EQ(std::get<McpArgs>(cmd_of({"mcp"})).connect, std::nullopt);
  EXPECT_EQ(std::get<McpArgs>(cmd_of({"mcp", "--connect", "7300"})).connect, "7300");
  // The double dash ends option parsing, so --control reaches args as plain text instead of being
  // refused as an unknown option. The dash pair itself is not passed on.
  EXPECT_EQ(std::get<AppArgs>(cmd_of({"app", "--", "--control", "7300"})).args,
            (std::vector<std::string>{"--control", "7300"}));
  EXPECT_TRUE(std::get<AppArgs>(cmd_of({"app"})).args.empty());
  EXPECT_TRUE(std::get<LicenceArgs>(cmd_of({"licence", "--third-party"})).third_party);
  EXPECT_TRUE(std::get<UpdateArgs>(cmd_of({"update", "--check"})).check);
  // An empty command line is accepted but has no cmd, which is why parse is called directly here:
  // cmd_of would count the missing subcommand as a failure.
  auto none = parse({});
  ASSERT_TRUE(std::holds_alternative<Cli>(none));
  EXPECT_FALSE(std::get<Cli>(none).cmd.has_value());
}

TEST(Grammar, RefusedCommandLinesEndWithStatusTwo) {
  // Covers missing required arguments, unknown names, values outside a fixed set, malformed or
  // out-of-range numbers, a value given to a flag, stray positionals, a repeated single-use option
  // and an option of another subcommand. Role names are case-sensitive here: "Upper" is refused.
  const std::vector<std::vector<std::string>> bad = {
      {"render"},
      {"describe"},
      {"frobnicate"},
      {"run", "--role", "Upper"},
      {"run", "--role", "sideways"},
      {"render", "--out", "a", "--model", "mesh"},
      {"render", "--out", "a", "--supersample", "two"},
      {"render", "--out", "a", "--supersample", "-1"},
      {"render", "--out", "a", "--supersample", "0x10"},
      {"render", "--out", "a", "--stage", "4294967296"},
      {"render", "--out", "a", "--stage", "1.5"},
      {"commands", "--json=yes"},
      {"run", "--no-such-option"},
      {"run", "--in", "a.stl", "b.stl"},
      {"run", "--save", "a", "--save", "b"},
      {"info", "--cmd", "edit.undo"},
      {"help", "frobnicate"},
      {"-V", "run"},
  };
  for (const auto& args : bad) {
    auto r = parse(args);
    // The arguments are joined into one string so that a failure message shows which table row it
    // belongs to.
    std::string line;
    for (const auto& a : args) line += a + " ";
    // This row must end in a ParseExit too, but it is no refusal, so the checks on status 2 and on
    // the error text are skipped for it.
    if (args == std::vector<std::string>{"-V", "run"}) {
      // The version flag wins as soon as it is seen.
      ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << line;
    const auto& e = std::get<ParseExit>(r);
    EXPECT_EQ(e.status, 2) << line;
    EXPECT_TRUE(e.out.empty()) << line;
    EXPECT_TRUE(e.err.starts_with("error: ")) << line << e.err;
    EXPECT_NE(e.err.find("Usage: quorvex-cli"), std::string::npos) << line << e.err;
  }
}

TEST(Grammar, HelpAndVersion) {
  ParseExit v = exit_of({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorvex-cli " + std::string(qv_base::kVersion) + "\n");
  EXPECT_EQ(exit_of({"-V"}).out, v.out);

  const std::string top = top_help();
  EXPECT_TRUE(top.starts_with("quorvex-cli works on Quorvex projects (.qvprj) and scans (STL, OBJ, PLY) without a window."));
  EXPECT_NE(top.find("`quorvex-cli help run` explains how to write a command."), std::string::npos);
  EXPECT_EQ(exit_of({"-h"}).out, top);
  size_t at = 0;
  for (const char* sub : {"info", "commands", "describe", "run", "render", "mcp", "app", "licence", "update"}) {
    // The newline, two spaces and trailing space match a row of the subcommand list and not the
    // same word inside a sentence.
    size_t p = top.find(std::string("\n  ") + sub + " ");
    // Has to stop the test on a miss: npos is the largest size_t, so it would pass the order check
    // below and then make the following names fail.
    ASSERT_NE(p, std::string::npos) << sub;
    EXPECT_GT(p, at) << sub << " out of order";
    at = p;
  }

  // -h shows the about text, --help and `help` the long one.
  ParseExit short_run = exit_of({"run", "-h"});
  ParseExit long_run = exit_of({"run", "--help"});
  EXPECT_EQ(short_run.status, 0);
  EXPECT_TRUE(short_run.out.starts_with("Run commands on a case, then save it"));
  EXPECT_TRUE(long_run.out.starts_with("Runs commands, in order, on one case"));
  // The newline inside the expected text pins where the help is wrapped, so rewording or changing
  // the wrap width shows up here.
  EXPECT_NE(long_run.out.find("Errors name the --cmd\nposition or FILE:LINE."), std::string::npos);
  EXPECT_EQ(exit_of({"help", "run"}).out, long_run.out);
  EXPECT_EQ(exit_of({"help"}).out, top);
  // Help needs no required option.
  EXPECT_EQ(exit_of({"render", "--help"}).status, 0);
  EXPECT_NE(exit_of({"render", "--help"}).out.find("--out FILE"), std::string::npos);
  // A subcommand without a separate long text prints the same help for both flags, unlike run
  // above.
  EXPECT_EQ(exit_of({"commands", "--help"}).out, exit_of({"commands", "-h"}).out);
}

}  // namespace
}  // namespace qv_cli
