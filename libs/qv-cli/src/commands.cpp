/*
 * Turns a command line into work on a case and into an exit status. run_parsed parses the
 * arguments and hands the chosen subcommand to its handler; the handlers that work on a case make
 * a host, load the inputs or run the script on it, and print through print_json or write_out.
 * Failures travel up as text in an Outcome, and run prints them after "error: " and picks the exit
 * status. The status reference carries a code that has no such text: that of a parse exit, or of a
 * run that stopped for a check.
 */
#include "qv_cli/commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>

#include "qv_cli/files.hpp"
#include "qv_cli/maintenance.hpp"
#include "qv_cli/remote.hpp"
#include "qv_cli/update.hpp"
#include "qv_mcp/server.hpp"
#include "qv_raster/request.hpp"

namespace qv_cli {
namespace {

using host::CliHost;

// A plain function, so that cmd_render can pass it to run_script as it is; cmd_run wraps it to
// attach the progress stream.
std::expected<CliHost, std::string> make_host() { return CliHost::make(); }

// Output goes out whole or fails with the system's reason; a closed pipe
// (the reader went away, `| head`) is not a failure.
Outcome write_out(std::ostream& out, const std::string& text) {
  // A stream reports that it failed but not why. Clearing errno first keeps a value left by an
  // earlier call from being taken for the reason.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  const int e = errno;
  const bool failed = !out;
  // The failure is reported from the saved flag, so the stream is reset for the next writer;
  // otherwise the final check in run_parsed would see a closed pipe's failure again.
  out.clear();
  if (!failed || e == EPIPE) return {};
  // EIO stands in when the stream failed without setting errno.
  return std::unexpected("cannot write the output: " + std::generic_category().message(e ? e : EIO));
}

}  // namespace

// The text is made in full before any of it is written, so a value that cannot be serialised
// leaves the output empty.
Outcome print_json(std::ostream& out, const Value& v) {
  auto text = qv_json::to_text(v, qv_json::Style::Pretty);
  if (!text) return std::unexpected(text.error().message());
  return write_out(out, *text + "\n");
}

Value engine_summary(const CliHost& host) {
  return Value{{"bridge_protocol", kBridgeProtocol},
               {"cli", "quorvex-cli"},
               {"commands", host.list_commands().size()},
               {"mcp_protocol", qv_mcp::kProtocolVersion},
               {"modules", host.module_rows()},
               {"name", "Quorvex"},
               {"version", kVersion},
               {"views", host::view_names()}};
}

Outcome cmd_info(const InfoArgs& a, std::ostream& out) {
  auto host = make_host();
  if (!host) return std::unexpected(host.error());
  // With neither --in nor --role there is no case to describe. A --role alone still goes to
  // load_inputs, which judges it.
  if (a.inputs.input.empty() && a.inputs.role.empty()) return print_json(out, engine_summary(*host));
  auto import = load_inputs(*host, a.inputs);
  if (!import) return std::unexpected(import.error());
  auto view = host->inspect(std::nullopt);
  if (!view) return std::unexpected(view.error().message());
  if (*import && view->is_object()) (*view)["import"] = std::move(**import);
  return print_json(out, *view);
}

Outcome cmd_commands(const CommandsArgs& a, std::ostream& out) {
  auto host = make_host();
  if (!host) return std::unexpected(host.error());
  const auto list = host->list_commands();
  if (a.json) {
    Value rows = Value::array();
    for (const auto& c : list) rows.push_back(Value{{"id", c.id}, {"label", c.label}, {"source", c.source}});
    return print_json(out, rows);
  }
  // Labels line up two spaces after the longest id. With ids of 4 and 11 characters the width is
  // 11, the padding is 9 and 2, and both labels start after 13 characters.
  size_t width = 0;
  for (const auto& c : list) width = std::max(width, c.id.size());
  std::string text;
  for (const auto& c : list) {
    text += c.id;
    text.append(width - c.id.size() + 2, ' ');
    text += c.label;
    text += '\n';
  }
  return write_out(out, text);
}

Outcome cmd_describe(const DescribeArgs& a, std::ostream& out) {
  auto host = make_host();
  if (!host) return std::unexpected(host.error());
  auto d = host->describe_command(a.id);
  if (!d) return std::unexpected(d.error());
  if (a.json) return print_json(out, qv_session::to_json(*d));
  auto schema = qv_json::to_text(d->params_schema, qv_json::Style::Pretty);
  if (!schema) return std::unexpected(schema.error().message());
  return write_out(out, d->id + " - " + d->label + " (" + d->source + ")\n\n" + d->doc +
                            "\n\nParameters (JSON Schema):\n" + *schema + "\n");
}

Outcome cmd_run(const RunArgs& a, std::ostream& out, std::ostream& err, int& status) {
  // Progress is attached before the host is handed over, so the script's steps already run with
  // it.
  auto done = run_script<CliHost>(a.script, [&err]() -> std::expected<CliHost, std::string> {
    auto host = make_host();
    if (host) host->show_progress(&err);
    return host;
  });
  if (!done) return std::unexpected(done.error());
  Value result = Value{{"results", std::move(done->results)}};
  if (done->import) result["import"] = std::move(*done->import);
  if (a.save) {
    // Saving comes after the whole script succeeded and before the summary, so "case" below
    // describes the case as it stands after the save.
    auto saved = done->host.save(qv_json::utf8_lossy(*a.save));
    if (!saved) return std::unexpected("--save " + qv_json::utf8_lossy(*a.save) + ": " + saved.error().message());
    result["saved"] = std::move(*saved);
  }
  if (a.print) {
    auto view = done->host.inspect(std::nullopt);
    if (!view) return std::unexpected(view.error().message());
    result["case"] = std::move(*view);
  }
  // A command that changed the case but failed at its end (an export on a
  // full disk) names the failure in "failed": the case is saved and shown
  // all the same, and the run still ends as a failure.
  // One that stopped for a check (tooth numbers in doubt) names it in
  // "stopped": that is a result, told apart by the exit status.
  std::optional<std::string> failed, stopped;
  // The first failure and the first stop are kept, each with its command id in front; later ones
  // can still be read in the printed results.
  for (const Value& r : result["results"]) {
    const Value& o = r["output"];
    if (!failed && o.is_object() && o.contains("failed") && o["failed"].is_string())
      failed = r["id"].get<std::string>() + ": " + o["failed"].get<std::string>();
    if (!stopped && o.is_object() && o.contains("stopped") && o["stopped"].is_string())
      stopped = r["id"].get<std::string>() + ": " + o["stopped"].get<std::string>();
  }
  // The JSON goes out before a failure or stop is returned, so a reader gets the results even when
  // the exit status is not zero.
  if (auto printed = print_json(out, result); !printed) return printed;
  // A failure outranks a stop: with both present the run ends here, status stays 0, and run turns
  // the error into exit status 1.
  if (failed) return std::unexpected(*failed + (a.save ? " (the case was saved)" : ""));
  if (stopped) {
    // Set before the message is written, so that run ends with this code even if writing to `err`
    // fails.
    status = kExitStopped;
    return write_out(err, "stopped for a check: " + qv_json::utf8_lossy(*stopped) +
                              (a.save ? " (the case was saved)" : "") + "\n");
  }
  return {};
}

Outcome cmd_render(const RenderArgs& a, std::ostream& out) {
  // Checked before a host is made or a step runs, so a malformed size fails without any work on
  // the case.
  auto size = qv_raster::parse_size(a.size);
  if (!size) return std::unexpected("--size must look like 1024x768, not " + qv_json::quoted(qv_json::utf8_lossy(a.size)));
  auto done = run_script<CliHost>(a.script, make_host);
  if (!done) return std::unexpected(done.error());
  Value params = Value{{"view", qv_json::utf8_lossy(a.view)},
                       {"width", size->first},
                       {"height", size->second},
                       {"wireframe", a.wireframe},
                       {"supersample", a.supersample},
                       {"model", a.model}};
  if (!a.visible.empty()) {
    Value v = Value::array();
    for (const auto& r : a.visible) v.push_back(qv_json::utf8_lossy(r));
    params["visible"] = std::move(v);
  }
  // Background and stage are left out unless given: stage 0 is a real stage, and its absence has
  // to remain distinct from it.
  if (a.background) params["background"] = qv_json::utf8_lossy(*a.background);
  if (a.stage) params["stage"] = *a.stage;
  auto png = done->host.render_png(params);
  if (!png) return std::unexpected(png.error());
  const std::string path = qv_json::utf8_lossy(a.out);
  // The image is written first; the JSON naming its path is printed only once the file is there.
  if (auto w = write_file(a.out, *png); !w) return std::unexpected(path + ": " + w.error());
  Value result = Value{{"bytes", png->size()},
                       {"height", size->second},
                       {"path", path},
                       {"view", qv_json::utf8_lossy(a.view)},
                       {"width", size->first}};
  if (done->import) result["import"] = std::move(*done->import);
  return print_json(out, result);
}

Outcome cmd_mcp(const McpArgs& a, std::istream& in, std::ostream& out) {
  if (a.connect) {
    // The server reads the input ahead and tells the host when it ended.
    auto remote = remote::RemoteHost::connect(*a.connect);
    if (!remote)
      return std::unexpected("cannot reach the app at " + qv_json::utf8_lossy(remote::address(*a.connect)) + ": " +
                             remote.error());
    auto served = qv_mcp::serve_stdio(std::move(*remote), in, out);
    if (!served) return std::unexpected(served.error().message());
    return {};
  }
  auto host = make_host();
  if (!host) return std::unexpected(host.error());
  auto served = qv_mcp::serve_stdio(std::move(*host), in, out);
  if (!served) return std::unexpected(served.error().message());
  return {};
}

namespace {

Outcome run_parsed(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                   int& status) {
  auto parsed = parse(args);
  // Help, version and malformed command lines end here. The status is kept, so 2 for a bad command
  // line reaches the caller although the Outcome is a success.
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    status = exit->status;
    (void)write_out(err, exit->err);
    return write_out(out, exit->out);
  }
  const Cli& cli = std::get<Cli>(parsed);
  // No subcommand at all is not an error: it prints the general help with status 0.
  if (!cli.cmd) return write_out(out, top_help());
  // Each argument type compiles down to its own branch. The chain has no final return, so a new
  // type in Cli::cmd needs a branch here.
  Outcome r = std::visit(
      [&](const auto& a) -> Outcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, InfoArgs>) return cmd_info(a, out);
        if constexpr (std::is_same_v<T, CommandsArgs>) return cmd_commands(a, out);
        if constexpr (std::is_same_v<T, DescribeArgs>) return cmd_describe(a, out);
        if constexpr (std::is_same_v<T, RunArgs>) return cmd_run(a, out, err, status);
        if constexpr (std::is_same_v<T, RenderArgs>) return cmd_render(a, out);
        if constexpr (std::is_same_v<T, McpArgs>) return cmd_mcp(a, in, out);
        if constexpr (std::is_same_v<T, AppArgs>) return maintenance::cmd_app(a, out, maintenance::AppEnv::standard());
        if constexpr (std::is_same_v<T, LicenceArgs>) return write_out(out, maintenance::licence_output(a));
        if constexpr (std::is_same_v<T, UpdateArgs>) return update::cmd_update(a, out, err, update::Env::standard());
      },
      *cli.cmd);
  if (!r) return r;
  // Commands that wrote on their own: their failed output is still an error.
  errno = 0;
  out.flush();
  if (!out && errno != EPIPE)
    return std::unexpected("cannot write the output: " + std::generic_category().message(errno ? errno : EIO));
  return {};
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  int status = 0;
  Outcome r;
  // Nothing thrown below (a failed allocation, a library's exception) may
  // end the program without a word.
  try {
    // A handler reports through the returned Outcome and, for special exit codes, through status,
    // which keeps its value even if something is thrown later.
    r = run_parsed(args, in, out, err, status);
  } catch (const std::bad_alloc&) {
    // Has to come before std::exception, its base class, which would otherwise catch it first.
    r = std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    r = std::unexpected("internal error: " + std::string(e.what()));
  } catch (...) {
    r = std::unexpected(std::string("internal error"));
  }
  if (!r) {
    (void)write_out(err, "error: " + qv_json::utf8_lossy(r.error()) + "\n");
    // A status already set wins over the general 1.
    return status ? status : 1;
  }
  return status;
}

// With the signal ignored, writing to a closed pipe fails with EPIPE instead, which write_out
// accepts as a normal end.
int main(int argc, char** argv) {
  // A reader that closes the pipe early must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Has to come before the first input or output on the standard streams; after that its effect is
  // not defined by the standard.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name, which parse does not expect.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run(args, std::cin, std::cout, std::cerr);
}

}  // namespace qv_cli
