#pragma once
// Case inputs: the --in paths (at most one project, first, then scans)
// and the --role texts, turned into one case on a host, and the command
// scripts of run and render executed on it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_cli/script.hpp"
#include "qv_json/json.hpp"
#include "qv_mcp/host.hpp"
#include "qv_mcp/tools.hpp"

namespace qv_cli {

using qv_json::Value;

struct Inputs {
  std::vector<std::string> input;  // --in, in command-line order
  std::vector<std::string> role;   // --role, in command-line order
};

struct ScanInput {
  std::string path;
  std::optional<std::string> role;
  bool operator==(const ScanInput&) const = default;
};

// The file name's extension is "qvprj" in any ASCII case; ".qvprj" has none.
bool is_project(std::string_view path);
// Roles for the scans: none, one for all, or one each (counts checked before).
std::vector<ScanInput> plan(const std::vector<std::string>& scans, const std::vector<std::string>& roles);
// {"files": [{"path", "role"?}, ...]}, paths with broken UTF-8 replaced.
Value import_params(const std::vector<ScanInput>& scans);

// The project (when the first --in is one) and the scans, or the message
// refusing them; checked before any file is touched.
struct InputPlan {
  std::optional<std::string> project;
  std::vector<ScanInput> scans;
};
std::expected<InputPlan, std::string> plan_inputs(const Inputs& in);

// Opens the project and imports the scans in one call of the host's
// import-scans command (else "case.import"). The import summary when scans
// were imported.
template <qv_mcp::Host H>
std::expected<std::optional<Value>, std::string> load_inputs(H& host, const Inputs& in) {
  auto p = plan_inputs(in);
  if (!p) return std::unexpected(std::move(p.error()));
  if (p->project) {
    auto opened = host.open(qv_json::utf8_lossy(*p->project));
    if (!opened) return std::unexpected("--in " + qv_json::utf8_lossy(*p->project) + ": " + opened.error().message());
  }
  if (p->scans.empty()) return std::optional<Value>();
  const std::string command = qv_mcp::import_command(host.list());
  auto summary = host.execute(command, import_params(p->scans));
  if (!summary) return std::unexpected("--in: " + summary.error().message());
  return std::optional<Value>(std::move(*summary));
}

// One --cmd or --cmd-file value, in command-line order.
struct ScriptArg {
  enum class Kind { Cmd, File };
  Kind kind = Kind::Cmd;
  std::string text;
};

struct Script {
  Inputs inputs;
  std::vector<ScriptArg> args;
};

template <class H>
struct ScriptOutcome {
  H host;
  std::optional<Value> import;  // the import summary, when scans were imported
  Value results = Value::array();  // [{"id", "output"}] in execution order
};

// Every step is parsed (every file read) before anything else; the first
// failure in command-line order ends the script. Then the host is made,
// the inputs loaded and the steps executed in order, stopping at the
// first failing one.
std::expected<std::vector<script::Step>, std::string> collect_steps(const std::vector<ScriptArg>& args);

template <qv_mcp::Host H>
std::expected<ScriptOutcome<H>, std::string> run_script(const Script& s,
                                                        const std::function<std::expected<H, std::string>()>& make) {
  auto steps = collect_steps(s.args);
  if (!steps) return std::unexpected(std::move(steps.error()));
  auto host = make();
  if (!host) return std::unexpected(std::move(host.error()));
  auto import = load_inputs(*host, s.inputs);
  if (!import) return std::unexpected(std::move(import.error()));
  ScriptOutcome<H> out{std::move(*host), std::move(*import), Value::array()};
  for (auto& step : *steps) {
    auto r = out.host.execute(step.id, std::move(step.params));
    if (!r) return std::unexpected(step.source + " (" + step.id + "): " + r.error().message());
    out.results.push_back(Value{{"id", step.id}, {"output", std::move(*r)}});
  }
  return out;
}

}  // namespace qv_cli
