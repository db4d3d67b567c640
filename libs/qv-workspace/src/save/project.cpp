/*
 * Builds the project value that goes into a project file, hands it to the writer, and turns the
 * writer's and loader's typed problems into text for the user. A save first calls build(), which
 * combines manifest, case state, step history and thumbnail, and then save(), which passes the
 * result to the given file system. The remaining functions are helpers around that path:
 * timestamps, file names, the app identity for new manifests and the codec table for one module.
 * Nothing here keeps state between calls.
 */
#include "qv_workspace/save/project.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_workspace/core/text.hpp"

#ifndef QV_BUILD_COMMIT
// A build that defines no commit still compiles; app_info() then carries this word in its place.
#define QV_BUILD_COMMIT "unknown"
#endif

namespace qv_workspace::project {

using qv_project::LoadIssue;
using qv_project::LoadIssueKind;
using qv_project::QvprjError;
using qv_project::QvprjErrorKind;

std::string_view build_commit() { return QV_BUILD_COMMIT; }

qv_project::AppInfo app_info() { return {std::string(qv_base::kVersion), std::string(build_commit())}; }

// Works on copies, so the caller's manifest, state and thumbnail stay as they were. The error is
// ready-made text, because save_to_then() shows it to the user as it is.
std::expected<qv_project::Project, std::string> build(const std::optional<qv_project::Manifest>& manifest,
                                                      const qv_case::CaseState& state,
                                                      const qv_command::StepHistory& history,
                                                      const std::optional<std::vector<uint8_t>>& thumbnail,
                                                      const qv_project::AppInfo& app, const std::string& now) {
  qv_json::Value steps = history.to_json();
  // The writer refuses what it cannot write; say so before any file work.
  if (auto bytes = qv_project::write::json_bytes(steps); !bytes) {
    // The entry name is put in front so that the message tells which part of the project was
    // refused.
    return std::unexpected("history/steps.json: " + bytes.error().message());
  }
  // An existing manifest is carried over and app is then not used; only a project that has none
  // gets a fresh one made from app and now.
  qv_project::Manifest m = manifest ? *manifest : qv_project::Manifest::make(app, now);
  m.modified = now;
  qv_project::Project p(std::move(m), state);
  p.history = std::move(steps);
  p.thumbnail = thumbnail;
  return p;
}

// Success can still bring warnings, which the caller must show; an error is flattened to text
// here, so callers cannot branch on its kind afterwards.
std::expected<std::vector<qv_project::SaveWarning>, std::string> save(const std::filesystem::path& path,
                                                                      const qv_project::Project& project,
                                                                      qv_project::write::FileSystem& fs) {
  auto r = qv_project::write::save(path, project, fs);
  if (!r) return std::unexpected(error_text(r.error()));
  return std::move(*r);
}

std::string error_text(const QvprjError& e) {
  // This case is recognised by the exact text in e.name. Should that text change at its source,
  // the error falls through to the general message at the end.
  if (e.kind == QvprjErrorKind::Corrupt && e.name == "duplicate archive entry names") {
    return t("ws-project-duplicate-entries");
  }
  if (e.kind == QvprjErrorKind::NonFinite) return t_args("ws-project-nonfinite", {{"entry", e.name}, {"path", e.path}});
  return e.message();
}

namespace {
// Refuses an empty string, signs and spaces, and compares with '0' to '9' directly so that the
// locale plays no part.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// "size <found> differs from the manifest (<expected> bytes)"
std::optional<std::pair<std::string, std::string>> size_reason(std::string_view r) {
  // Takes the two numbers back out of a finished sentence. From "size 12 differs from the manifest
  // (34 bytes)" the head and tail are cut, leaving "12 differs from the manifest (34", and
  // splitting at mid gives "12" and "34". Text of another shape gives nullopt, and issue_text()
  // then shows the reason unparsed.
  constexpr std::string_view head = "size ", mid = " differs from the manifest (", tail = " bytes)";
  if (!r.starts_with(head) || !r.ends_with(tail)) return std::nullopt;
  r.remove_prefix(head.size());
  r.remove_suffix(tail.size());
  const size_t at = r.find(mid);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view found = r.substr(0, at), expected = r.substr(at + mid.size());
  if (!digits(found) || !digits(expected)) return std::nullopt;
  return std::pair{std::string(found), std::string(expected)};
}
}  // namespace

std::string issue_text(const LoadIssue& issue) {
  if (issue.kind == LoadIssueKind::Unreadable) {
    // Tested before the size pattern, so a history entry of the wrong size still gets the history
    // message.
    if (issue.name == "history/steps.json") return t_args("ws-project-history-unreadable", {{"reason", issue.text}});
    if (auto s = size_reason(issue.text)) {
      return t_args("ws-project-entry-size", {{"path", issue.name}, {"found", s->first}, {"expected", s->second}});
    }
    return t_args("ws-project-unreadable", {{"path", issue.name}, {"reason", issue.text}});
  }
  if (issue.kind == LoadIssueKind::MissingMesh) {
    // The first 12 hex digits are enough to tell models apart in a message.
    return t_args("ws-project-missing-model", {{"id", issue.mesh.to_hex().substr(0, 12)}});
  }
  return issue.message();
}

// Spells out the first three issues that make the project read-only and counts the others. With
// five such issues the result is three texts separated by spaces, then the "more" text with n = 2.
// Without any, the result is empty.
std::string blocking_issues_text(std::span<const LoadIssue> issues) {
  std::string out;
  size_t shown = 0, left = 0;
  for (const LoadIssue& i : issues) {
    if (!i.makes_read_only()) continue;
    if (shown == 3) {
      ++left;
      continue;
    }
    if (shown++ > 0) out += ' ';
    out += issue_text(i);
  }
  if (left > 0) out += " " + t_args("ws-project-more-issues", {{"n", std::to_string(left)}});
  return out;
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto secs = floor<seconds>(at);
  // Times before 1970 become 1970-01-01T00:00:00Z.
  if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  // The usual result, such as 2024-01-02T03:04:05Z, takes 20 characters and the closing zero.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

// Appends rather than replaces: "case.v2" becomes "case.v2.qvprj", while "A.QVPRJ" is kept as
// typed. A second call changes nothing, so save_answer() and save_to_then() can both apply it.
std::filesystem::path with_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f would be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".qvprj") return path;
  return std::filesystem::path(path.native() + ".qvprj");
}

std::string proposed_file_name(std::string_view display_name) {
  const std::string text = qv_base::utf8_lossy(display_name);
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up pass the test below, so multi-byte UTF-8 characters stay whole.
    const auto u = static_cast<unsigned char>(c);
    // A separator would send the dialog into another folder, a control
    // character has no place in a file name.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  // Leading dots go too, since they would make a hidden file. The name " ../a/b " loses its
  // slashes, then " .." in front and the space behind, and ends as "ab.qvprj"; "..." leaves
  // nothing and becomes "project.qvprj".
  const size_t first = out.find_first_not_of(". ");
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) out = "project";
  return out + ".qvprj";
}

qv_project::ModuleCodecs project_codecs(const qv_module_api::Module& module) {
  qv_project::ModuleCodecs codecs;
  codecs.register_codec(std::string(module.id()), module.data_codec());
  return codecs;
}

}  // namespace qv_workspace::project
