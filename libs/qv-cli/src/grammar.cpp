// The grammar declared to CLI11. Help layout, usage lines and the parser's
// own error texts are CLI11's; the option names, value names, defaults and
// the about texts are the program's.
#include <CLI/CLI.hpp>

#include <memory>

#include "qv_cli/cli.hpp"

namespace qv_cli {
namespace {

// Also the description that help_of prints for the top level, which has no long text of its own.
constexpr const char* kAbout =
    "quorvex-cli works on Quorvex projects (.qvprj) and scans (STL, OBJ, PLY) without a window.";

constexpr const char* kAfterHelp =
    "A case is changed by running commands on it:\n"
    "\n"
    "  quorvex-cli run --in upper.stl --cmd 'project.save={\"path\":\"case.qvprj\"}'\n"
    "\n"
    "`quorvex-cli help SUBCOMMAND`, or `quorvex-cli SUBCOMMAND --help`, explains one subcommand;\n"
    "`quorvex-cli help run` explains how to write a command.";

// Shared by the long help of info, run and render, which take the same --in and --role options
// through add_inputs. A change to how inputs are handled has to be reflected here once.
constexpr const char* kInputsText =
    "--in FILE is repeatable: a .qvprj project (only as the first --in, it is opened) and/or STL, OBJ or\n"
    "PLY scans, all imported in one call into the case (a new one when there is no project). The import\n"
    "recognises the arch of a scan from its file name, else from the geometry when the Aligners module\n"
    "is there, else the scan takes a free arch and is marked provisional.\n"
    "\n"
    "--role auto|upper|lower|bite sets the role of the scans. Given once, it applies to every scan file;\n"
    "given once per scan file, it maps to them in --in order (a project is not counted); any other\n"
    "count is an error. `auto` (the default) lets the import decide.\n"
    "\n"
    "The import result is in the output under \"import\": {\"imported\": [{scan_id, role, role_source,\n"
    "source_name, faces, ...}], \"failed\": [{path, code, reason}], \"warnings\": [...], \"detections\":\n"
    "[...], \"moved\", \"cleanup\", ...}. A file that fails does not stop the others and is listed in\n"
    "\"failed\"; the exit status is non-zero only when no scan could be imported.";

constexpr const char* kInfoLong =
    "Prints the engine, its modules and the number of commands as JSON; with --in, the summary of the\n"
    "case made from the inputs (and the import result under \"import\") instead.";

constexpr const char* kRunLong =
    "Runs commands, in order, on one case: FILE with --in (a .qvprj project, and/or STL/OBJ/PLY scans\n"
    "imported into the case), else a new empty case. Then --save writes the project (.qvprj) and\n"
    "--print adds the case summary to the output. Prints one JSON object: {\"results\": [{\"id\",\n"
    "\"output\"}...], \"import\": ..., \"saved\": ..., \"case\": ...}.\n"
    "\n"
    "Exit status: 0 when every command ran; 3 when a command stopped for a check (aligners.auto with\n"
    "tooth numbers in doubt: its output names them under \"stopped\" and \"numbering_doubts\"), and the\n"
    "case as far as it went is still saved and printed; 1 on an error (nothing is saved, unless the\n"
    "command built the case and failed only at its export); 2 for a malformed command line.\n"
    "\n"
    "  quorvex-cli run --in a.stl --in b.stl --role upper --role lower --print";

// Follows kInputsText in the long help of run, so the command syntax comes after the explanation
// of the inputs.
constexpr const char* kRunClosing =
    "Each --cmd is one command: COMMAND is a command id, then `=`, then the command's parameters as one\n"
    "JSON object. Quote it for the shell. A command that needs no parameters is just its id.\n"
    "\n"
    "--cmd-file FILE reads commands from a UTF-8 text file, one per line: either {\"id\": ..., \"params\":\n"
    "{...}} (JSON lines) or COMMAND=JSON. Blank lines and # comments are ignored. Repeat --cmd-file or\n"
    "mix it with --cmd: commands execute in the order those options appear. Errors name the --cmd\n"
    "position or FILE:LINE.\n"
    "\n"
    "  quorvex-cli run --cmd 'project.new={\"patient_code\":\"P-001\"}' \\\n"
    "    --cmd 'case.import={\"path\":\"upper.stl\",\"role\":\"upper\"}' --save case.qvprj --print\n"
    "\n"
    "`quorvex-cli commands` lists the command ids; `quorvex-cli describe COMMAND` explains one\n"
    "and its parameters. Coordinates are millimetres; changes to the case are undoable (edit.undo).";

constexpr const char* kRenderLong =
    "Draws the case as a PNG image with the CPU renderer, after the same --in / --cmd / --cmd-file\n"
    "steps as run. Scans are coloured by tooth label when the Aligners module has labels. An arch\n"
    "whose teeth were built draws the 3D teeth and gingiva (--model teeth, the default) or its scan\n"
    "(--model scan); --stage N poses the 3D teeth at treatment stage N (the scans stay at rest).\n"
    "\n"
    "Views: occlusal (upper arch, or the lower one when only that is shown), occlusal_lower, frontal,\n"
    "back, left, right, top, iso. Prints the image's path and size as JSON.\n"
    "\n"
    "  quorvex-cli render --in case.qvprj --view frontal --size 1600x1000 --out front.png";

constexpr const char* kRenderClosing = "The output adds \"import\" to the image's path and size when scans were imported.";

constexpr const char* kMcpLong =
    "Runs a Model Context Protocol server (JSON-RPC, one message per line) on stdin and stdout. It works\n"
    "on its own headless case with the Aligners module, or with --connect PORT (or host:port) on the\n"
    "Quorvex app started with `quorvex --control PORT`, whose commands then run in the window\n"
    "and are undoable there. The connection proves the app's per-run token, read from the token file the\n"
    "app wrote for that port (it prints its path at start: control-PORT.token in $XDG_RUNTIME_DIR/quorvex\n"
    "on Linux, else in the `control` folder of the app's local data); QV_CONTROL_TOKEN_FILE names another file.";

constexpr const char* kAppLong =
    "Starts the Quorvex app (`quorvex`), found next to quorvex-cli or on PATH, with ARGS.\n"
    "`quorvex-cli app -- --control 7300` starts it with the bridge that `mcp --connect 7300` uses.\n"
    "Prints the process id and the path as JSON and returns at once.";

constexpr const char* kUpdateLong =
    "Asks the Quorvex website for the newest version (QV_UPDATE_URL, when set, is another address\n"
    "for its update.json) and checks that the answer is signed with the Quorvex release key.\n"
    "\n"
    "--check prints the answer as JSON and changes nothing: current, latest, update_available, kind\n"
    "(standalone, appimage, deb, rpm, flatpak, exe, msi, macos-app or unknown: how this copy was installed),\n"
    "action (install, package-manager, manual or none), notes_url; command for apt, dnf and Flatpak\n"
    "installations; download {url, size} when Quorvex installs it itself.\n"
    "\n"
    "Without --check, a newer version is downloaded, checked against the size and SHA-256 the signed\n"
    "answer gives, and installed: a standalone folder (.tar.gz, .zip), an AppImage and the macOS app (Quorvex.app) at once, a Windows\n"
    "setup or MSI when quorvex-cli ends. Installations of apt, dnf and Flatpak are left to their\n"
    "package manager: the JSON gives the command. Prints the JSON of --check plus `updated`; the\n"
    "download progress goes to stderr. The same commands are app.update.check and app.update.apply.";

// Puts one blank line between parts and none before the first: "a" and "b" become "a", an empty
// line, "b".
std::string join(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

// Decimal digits only, fitting 32 bits (CLI11 alone would take "0x10").
const CLI::Validator& decimal_u32() {
  // One static validator serves --supersample and --stage. In CLI11 an empty result accepts the
  // value and any other text is the error message.
  static const CLI::Validator v(
      [](std::string& s) -> std::string {
        // The length and digit tests come first and keep std::stoull from throwing: ten digits fit
        // 64 bits. So "4294967295" passes, "4294967296" is refused by its value, "-1" by its sign,
        // and "00000000001" by its eleven characters although its value is 1.
        if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(s) > 0xFFFFFFFFull)
          return "expected a whole number from 0 to 4294967295, not " + s;
        return {};
      },
      "", "decimal");
  return v;
}

// The storage that the options write into. build binds CLI11 to these fields by reference, so a
// Parsed has to stay in place, neither moved nor destroyed, for as long as its Grammar is used for
// parsing or help.
struct Parsed {
  Inputs info;
  Script run_script, render_script;
  CLI::Option* run_cmd = nullptr;
  CLI::Option* render_cmd = nullptr;
  CommandsArgs commands;
  DescribeArgs describe;
  RunArgs run;
  RenderArgs render;
  McpArgs mcp;
  AppArgs app;
  LicenceArgs licence;
  UpdateArgs update;
  // --cmd and --cmd-file values land in separate lists, which loses the order between the two
  // options; script_args restores it.
  std::vector<std::string> run_cmds, run_files, render_cmds, render_files;
  // Plain holders for options that may be missing. The value alone cannot show whether the option
  // was given, so parse asks CLI11 for the option's count before copying one into the optional
  // field of the result.
  std::string save, background, connect, help_topic;
  uint32_t stage = 0;
};

// Pointers to the subcommands, which belong to the CLI::App in Grammar; they are valid only while
// that object lives.
struct Subs {
  CLI::App* info;
  CLI::App* commands;
  CLI::App* describe;
  CLI::App* run;
  CLI::App* render;
  CLI::App* mcp;
  CLI::App* app;
  CLI::App* licence;
  CLI::App* update;
  CLI::App* help;
};

// A repeatable option: one value per occurrence, kept in order.
CLI::Option* many(CLI::App* a, const std::string& name, std::vector<std::string>& to, const std::string& value,
                  const std::string& help) {
  // A CLI11 option bound to a vector would otherwise go on taking the values after it. With this,
  // `--in a.stl --in b.stl` gives two entries, while in `--in a.stl b.stl` the second name is not
  // taken by --in.
  return a->add_option(name, to, help)->type_name(value)->allow_extra_args(false);
}

// A flag takes no value: "--json=yes" is refused.
CLI::Option* flag(CLI::App* a, const std::string& name, bool& to, const std::string& help) {
  return a->add_flag(name, to, help)->disable_flag_override();
}

// Checks the form of each role, not how many there are: matching roles to scan files is left to
// the code that loads the inputs.
void add_inputs(CLI::App* a, Inputs& in) {
  many(a, "--in", in.input, "FILE",
       "Project (.qvprj, first only) or scan (STL, OBJ, PLY) to start from (repeatable)");
  many(a, "--role", in.role, "ROLE", "Role of the scans: once for all, or once per scan file (repeatable)")
      ->check(CLI::IsMember({"auto", "upper", "lower", "bite"}));
}

// The script part that run and render have in common. Each passes lists of its own, so the values
// of one subcommand never mix with those of the other.
void add_script(CLI::App* a, Script& s, std::vector<std::string>& cmds, std::vector<std::string>& files) {
  add_inputs(a, s.inputs);
  many(a, "--cmd", cmds, "COMMAND[=PARAMS]", "A command: COMMAND or COMMAND=JSON (repeatable)");
  many(a, "--cmd-file", files, "FILE", "A file of commands, one per line (repeatable)");
}

// The app is held by pointer so that its address stays the same when a Grammar is returned or
// moved; the pointers in subs and long_about rely on that.
struct Grammar {
  std::unique_ptr<CLI::App> app;
  Subs subs{};
  // Long about texts, by subcommand; the short ones are the descriptions.
  std::vector<std::pair<CLI::App*, std::string>> long_about;
};

// Declares the whole command line and binds it to `p`. The order matters: CLI11 subcommands copy
// the parent's formatter and footer when they are added, so the formatter is set before the first
// of them and the footers are cleared after the last.
Grammar build(Parsed& p) {
  Grammar g;
  g.app = std::make_unique<CLI::App>(kAbout, "quorvex-cli");
  CLI::App& app = *g.app;
  app.footer(kAfterHelp);
  app.set_version_flag("-V,--version", "quorvex-cli " + std::string(kVersion), "Print version");
  // Zero is allowed so that a bare `quorvex-cli` parses; parse then returns a Cli without a
  // command and the caller prints the general help. More than one subcommand is refused.
  app.require_subcommand(0, 1);
  auto fmt = std::make_shared<CLI::Formatter>();
  // Widens the column of option names; the subcommands inherit this formatter, so their help lines
  // up in the same way.
  fmt->column_width(34);
  app.formatter(fmt);

  Subs& s = g.subs;
  s.info = app.add_subcommand("info", "Print the engine, its modules and commands, or a case summary, as JSON");
  add_inputs(s.info, p.info);
  // The short description stays in the list of subcommands and in -h; this longer text replaces it
  // for --help and `help info`.
  g.long_about.emplace_back(s.info, join({kInfoLong, kInputsText}));

  s.commands = app.add_subcommand("commands", "List the commands run can use, one per line");
  flag(s.commands, "--json", p.commands.json, "Print a JSON array of {id, source, label}");

  s.describe = app.add_subcommand("describe", "Explain one command and its parameters");
  s.describe->add_option("id", p.describe.id, "Command id")->type_name("ID")->required();
  flag(s.describe, "--json", p.describe.json, "Print the description as JSON");

  s.run = app.add_subcommand("run", "Run commands on a case, then save it");
  add_script(s.run, p.run.script, p.run_cmds, p.run_files);
  // Written to a plain string; parse turns it into the optional RunArgs::save when the option
  // occurred.
  s.run->add_option("--save", p.save, "Save the project here (.qvprj)")->type_name("OUT");
  flag(s.run, "--print", p.run.print, "Add the case summary to the output");
  g.long_about.emplace_back(s.run, join({kRunLong, kInputsText, kRunClosing}));

  s.render = app.add_subcommand("render", "Draw the case as a PNG image");
  RenderArgs& r = p.render;
  add_script(s.render, r.script, p.render_cmds, p.render_files);
  // capture_default_str shows in the help the value that the field holds at this moment, so the
  // defaults come from RenderArgs and are not repeated here.
  s.render->add_option("--view", r.view, "Camera view")->type_name("VIEW")->capture_default_str();
  s.render->add_option("--out", r.out, "The PNG to write")->type_name("FILE")->required();
  s.render->add_option("--size", r.size, "Image size in pixels")->type_name("WxH")->capture_default_str();
  flag(s.render, "--wireframe", r.wireframe, "Draw the triangle edges");
  s.render->add_option("--supersample", r.supersample, "Supersampling per side (1-4)")
      ->type_name("SUPERSAMPLE")
      ->check(decimal_u32())
      ->capture_default_str();
  // Takes both forms: `--visible upper,lower` and `--visible upper --visible lower` give the same
  // two entries.
  many(s.render, "--visible", r.visible, "VISIBLE",
       "Scan roles to draw, comma separated (upper, lower, bite); all by default")
      ->delimiter(',');
  s.render->add_option("--background", p.background, "Background colour, #RRGGBB or #RRGGBBAA")
      ->type_name("BACKGROUND");
  s.render
      ->add_option("--model", r.model,
                   "What to draw of an arch whose teeth were built: its scan, or the 3D teeth and gingiva")
      ->type_name("MODEL")
      ->check(CLI::IsMember({"scan", "teeth"}))
      ->capture_default_str();
  // The initial 0 of p.stage is also a valid stage, so parse has to look at the option's count to
  // tell "--stage 0" from no stage.
  s.render
      ->add_option("--stage", p.stage,
                   "Treatment stage that poses the 3D teeth (0: the initial position; default: no stage)")
      ->type_name("N")
      ->check(decimal_u32());
  g.long_about.emplace_back(s.render, join({kRenderLong, kInputsText, kRenderClosing}));

  s.mcp = app.add_subcommand("mcp", "Serve the commands to an agent over MCP on stdio");
  // Kept as text here, since it may be a port or host:port; its presence is what makes cmd_mcp
  // connect to a running app instead of making a host.
  s.mcp->add_option("--connect", p.connect, "Drive the app started with --control PORT (PORT or host:port)")
      ->type_name("PORT");
  g.long_about.emplace_back(s.mcp, kMcpLong);

  s.app = app.add_subcommand("app", "Start the Quorvex app");
  flag(s.app, "--print-path", p.app.print_path, "Print the app's path without starting it");
  // The `--` ends option parsing, so in `app -- --control 7300` both words arrive here as plain
  // arguments and are not looked up as options of this program.
  s.app->add_option("args", p.app.args, "Arguments for the app (after `--`)")->type_name("ARGS");
  g.long_about.emplace_back(s.app, kAppLong);

  s.licence = app.add_subcommand("licence", "Print the Quorvex licence, or the third-party notices");
  flag(s.licence, "--third-party", p.licence.third_party,
                      "Print the copyright and licence notices of the bundled open source components");

  s.update = app.add_subcommand("update", "Look for a newer version of Quorvex and install it");
  flag(s.update, "--check", p.update.check, "Only say whether a newer version exists and how it is installed");
  g.long_about.emplace_back(s.update, kUpdateLong);

  // An ordinary subcommand as far as CLI11 is concerned; parse answers it after a successful
  // parse, before looking at the others.
  s.help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  // Optional and not checked by CLI11: an empty topic means the general help, and an unknown name
  // is refused in parse.
  s.help->add_option("subcommand", p.help_topic, "The subcommand whose help to print")->type_name("SUBCOMMAND");
  // The after-help text belongs to the top-level help only.
  for (CLI::App* sub : {s.info, s.commands, s.describe, s.run, s.render, s.mcp, s.app, s.licence, s.update, s.help})
    sub->footer("");
  // Returning moves the owning pointer, not the app, so the pointers collected above stay valid.
  return g;
}

// The script arguments in command-line order, from the order CLI11 saw them.
std::vector<ScriptArg> script_args(const CLI::App* sub, const std::vector<std::string>& cmds,
                                   const std::vector<std::string>& files) {
  std::vector<ScriptArg> out;
  size_t c = 0, f = 0;
  // Walks the options as they occurred and takes the next value of the matching list. For `--cmd a
  // --cmd-file f --cmd b` the lists are {a, b} and {f}, the order is cmd, file, cmd, and the
  // result is a, f, b. Other options, such as --in, are passed over.
  for (const CLI::Option* o : sub->parse_order()) {
    if (o->get_name() == "--cmd" && c < cmds.size())
      out.push_back({ScriptArg::Kind::Cmd, cmds[c++]});
    else if (o->get_name() == "--cmd-file" && f < files.size())
      out.push_back({ScriptArg::Kind::File, files[f++]});
  }
  // Values CLI11 took without a parse-order entry keep their own order.
  while (c < cmds.size()) out.push_back({ScriptArg::Kind::Cmd, cmds[c++]});
  while (f < files.size()) out.push_back({ScriptArg::Kind::File, files[f++]});
  return out;
}

// Makes the help text of the top level or of one subcommand. For the long form it swaps the
// description for the long text while formatting; a subcommand without a long text keeps its short
// one.
std::string help_of(Grammar& g, CLI::App* sub, bool long_form) {
  // The prefix starts the usage line: "quorvex-cli" for the top level, "quorvex-cli run" for run.
  const std::string prefix = sub == g.app.get() ? g.app->get_name() : g.app->get_name() + " " + sub->get_name();
  const std::string short_text = sub->get_description();
  if (long_form)
    for (auto& [app, text] : g.long_about)
      if (app == sub) sub->description(text);
  std::string h = sub->get_formatter()->make_help(sub, prefix, CLI::AppFormatMode::Normal);
  // Put back at once, because the same description is the one-line entry in the top-level list.
  sub->description(short_text);
  return h;
}

std::string usage_of(const CLI::App* sub, const std::string& prefix) {
  CLI::Formatter f;
  // Leading line breaks are removed since the callers put their own blank line before the usage.
  std::string u = f.make_usage(sub, prefix);
  while (!u.empty() && u.front() == '\n') u.erase(u.begin());
  return u;
}

}  // namespace

std::string top_help() {
  // Declared before the grammar, which refers to it, and so destroyed after it. No arguments are
  // parsed: the fields keep their defaults, which the help shows.
  Parsed p;
  Grammar g = build(p);
  return help_of(g, g.app.get(), false);
}

// Neither prints nor exits: the result is a command to run, or a ParseExit with the status and the
// texts for both streams. Statuses here are 0 for help and version, 2 for a malformed command
// line.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args) {
  Parsed p;
  Grammar g = build(p);
  // CLI11 takes the arguments last first.
  std::vector<std::string> rev(args.rbegin(), args.rend());
  // The help and version requests are exceptions derived from CLI::ParseError, so their handlers
  // have to stand before the general one, or `--help` would end as an error.
  try {
    g.app->parse(rev);
  } catch (const CLI::CallForHelp&) {
    // -h shows the about texts, --help the long ones.
    bool long_form = false;
    // The exception does not tell which spelling was used, so the arguments are searched again.
    // The search ends at `--`, because what follows is meant for the app: `app -h -- --help` shows
    // the short form.
    for (const auto& a : args) {
      if (a == "--") break;
      if (a == "--help") long_form = true;
    }
    CLI::App* sub = g.app.get();
    // Without arguments get_subcommands returns the subcommands met while parsing, so `run --help`
    // explains run and a bare `--help` the program.
    if (!sub->get_subcommands().empty()) sub = sub->get_subcommands().front();
    return ParseExit{0, help_of(g, sub, long_form), {}};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    const CLI::App* sub = g.app.get();
    std::string prefix = g.app->get_name();
    // Goes down to the last subcommand reached before the error, so a bad option of run shows the
    // usage of "quorvex-cli run" and not the general one.
    while (!sub->get_subcommands().empty()) {
      sub = sub->get_subcommands().front();
      prefix += " " + sub->get_name();
    }
    std::string err = "error: " + std::string(e.what()) + "\n\n" + usage_of(sub, prefix) +
                      "\nFor more information, try '--help'.\n";
    // The text goes to the error stream, leaving the output empty for whoever reads the JSON.
    return ParseExit{2, {}, std::move(err)};
  }

  const Subs& s = g.subs;
  Cli cli;
  if (s.help->parsed()) {
    // Asks for the long form, but the top level has no long text, so this is the same help that
    // top_help gives.
    if (p.help_topic.empty()) return ParseExit{0, help_of(g, g.app.get(), true), {}};
    // Names are compared exactly. A new subcommand has to be added to this list as well as to the
    // one in build that clears the footers.
    for (CLI::App* sub : {s.info, s.commands, s.describe, s.run, s.render, s.mcp, s.app, s.licence, s.update})
      if (sub->get_name() == p.help_topic) return ParseExit{0, help_of(g, sub, true), {}};
    // Built in the same form as the parse errors above, with the same status 2, so that both kinds
    // of mistake look alike to the user.
    return ParseExit{2, {},
                     "error: unrecognized subcommand '" + p.help_topic + "'\n\n" + usage_of(s.help, "quorvex-cli help") +
                         "\nFor more information, try '--help'.\n"};
  }
  // The grammar admits at most one subcommand, so at most one branch applies and their order does
  // not matter.
  if (s.info->parsed()) {
    cli.cmd = InfoArgs{p.info};
  } else if (s.commands->parsed()) {
    cli.cmd = p.commands;
  } else if (s.describe->parsed()) {
    cli.cmd = p.describe;
  } else if (s.run->parsed()) {
    RunArgs r = std::move(p.run);
    // The command lists are separate fields of `p`, so moving p.run out above leaves them intact.
    r.script.args = script_args(s.run, p.run_cmds, p.run_files);
    if (s.run->count("--save") > 0) r.save = p.save;
    cli.cmd = std::move(r);
  } else if (s.render->parsed()) {
    RenderArgs r = std::move(p.render);
    r.script.args = script_args(s.render, p.render_cmds, p.render_files);
    if (s.render->count("--background") > 0) r.background = p.background;
    // With `--stage 0` the count is 1 and the stage is set to 0; without the option it stays empty
    // and cmd_render sends no stage.
    if (s.render->count("--stage") > 0) r.stage = p.stage;
    cli.cmd = std::move(r);
  } else if (s.mcp->parsed()) {
    McpArgs m;
    if (s.mcp->count("--connect") > 0) m.connect = p.connect;
    cli.cmd = m;
  } else if (s.app->parsed()) {
    cli.cmd = p.app;
  } else if (s.licence->parsed()) {
    cli.cmd = p.licence;
  } else if (s.update->parsed()) {
    cli.cmd = p.update;
  }
  // When no subcommand was given, cmd is still empty here, and run_parsed answers with the general
  // help.
  return cli;
}

}  // namespace qv_cli
