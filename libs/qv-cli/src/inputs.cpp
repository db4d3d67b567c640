/*
 * Turns the raw command-line arguments into checked plans: which inputs are a project and which
 * are scans, which role each scan gets, and which script steps run in what order. Problems are
 * returned as messages that name the option at fault.
 */
#include "qv_cli/inputs.hpp"

namespace qv_cli {

// Judges by the name alone, without touching the disk. Trailing slashes are dropped first, so
// "/a/Case.QVPRJ/" is a project; a bare ".qvprj" is not, as its only dot leads the name.
bool is_project(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::string_view want = "qvprj";
  if (ext.size() != want.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// One role serves every scan; otherwise roles pair up by position, and a scan beyond the last role
// gets none.
std::vector<ScanInput> plan(const std::vector<std::string>& scans, const std::vector<std::string>& roles) {
  std::vector<ScanInput> out;
  out.reserve(scans.size());
  for (size_t i = 0; i < scans.size(); ++i) {
    std::optional<std::string> role;
    if (roles.size() == 1)
      role = roles[0];
    else if (i < roles.size())
      role = roles[i];
    out.push_back({scans[i], role});
  }
  return out;
}

Value import_params(const std::vector<ScanInput>& scans) {
  Value files = Value::array();
  for (const auto& s : scans) {
    Value e = Value{{"path", qv_json::utf8_lossy(s.path)}};
    // The key is left out, not set to null, when a scan has no role.
    if (s.role) e["role"] = *s.role;
    files.push_back(std::move(e));
  }
  return Value{{"files", std::move(files)}};
}

std::expected<InputPlan, std::string> plan_inputs(const Inputs& in) {
  InputPlan p;
  std::vector<std::string> scans;
  for (size_t i = 0; i < in.input.size(); ++i) {
    // Only the first input may become the project; a later one lands among the scans and is
    // refused below.
    if (i == 0 && is_project(in.input[0]))
      p.project = in.input[0];
    else
      scans.push_back(in.input[i]);
  }
  for (const auto& s : scans)
    if (is_project(s))
      return std::unexpected("--in " + qv_json::utf8_lossy(s) +
                             ": a project (.qvprj) is only allowed as the first --in; give scans after it");
  const size_t r = in.role.size(), n = scans.size();
  // With a project and two scans n is 2, so two roles fit and three are refused. No role at all is
  // fine.
  if (r >= 2 && r != n)
    return std::unexpected("--role was given " + std::to_string(r) + " times for " + std::to_string(n) +
                           " scan file(s): give it once (for all the scans) or once per scan file");
  if (r == 1 && n == 0) return std::unexpected(std::string("--role needs a scan file given with --in"));
  p.scans = plan(scans, in.role);
  return p;
}

std::expected<std::vector<script::Step>, std::string> collect_steps(const std::vector<ScriptArg>& args) {
  std::optional<std::string> first_error;
  std::vector<script::Step> steps;
  size_t k = 0;
  for (const auto& a : args) {
    if (a.kind == ScriptArg::Kind::Cmd) {
      // The number counts the --cmd arguments only, failed ones included, so the label matches
      // what the user typed.
      auto step = script::parse_cmd(a.text, "--cmd " + std::to_string(++k));
      if (!step) {
        if (!first_error) first_error = std::move(step.error());
      } else {
        steps.push_back(std::move(*step));
      }
    } else {
      // Every file is read, even after an earlier failure.
      auto file = script::read_cmd_file(a.text);
      if (!file) {
        if (!first_error) first_error = std::move(file.error());
      } else {
        for (auto& s : *file) steps.push_back(std::move(s));
      }
    }
  }
  // Only the first error is told, and then no step is returned, not even the good ones.
  if (first_error) return std::unexpected(std::move(*first_error));
  return steps;
}

}  // namespace qv_cli
