// The session's project files: new, open and save, and the time stamps of
// the manifests it writes.
#include <chrono>
#include <cstdio>

#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qv_session/session.hpp"

namespace qv_session {

namespace fs = std::filesystem;
using qv_json::Value;
using namespace builtins;

namespace {

// Paths go into JSON output and error texts through here, so the result must be valid UTF-8. It
// can differ from the real path, so file access keeps using the fs::path.
std::string display(const fs::path& p) { return qv_json::utf8_lossy(p.string()); }

// The same file: equal paths component by component, or one file reached
// through two paths (a link, a relative and an absolute path, a hard link).
bool same_file(const fs::path& a, const fs::path& b) {
  // Comparing the normalised text first touches no disk, so `a/./b` and `a/b` match even when
  // neither exists.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  // An error counts as a different file. That is the usual result for a target that does not exist
  // yet, and save() may then write it.
  return fs::equivalent(a, b, ec) && !ec;
}

Value text_list(const std::vector<std::string>& v) {
  Value out = Value::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// Appends rather than replaces: `case.v2` becomes `case.v2.qvprj`, while `case.QVPRJ` is returned
// unchanged.
fs::path with_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so a file named just `.qvprj`
  // becomes `.qvprj.qvprj`.
  if (dot != std::string::npos && dot > 0) {
    const std::string ext = name.substr(dot + 1);
    std::string lower;
    for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "qvprj") return path;
  }
  fs::path out = path;
  out += ".qvprj";
  return out;
}

// Splits the count into whole days and the seconds of the day, then turns the days into a date
// with integer arithmetic alone. No time zone or C library calendar is involved.
std::string rfc3339(uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const uint64_t rest = seconds % 86400;
  // Civil date of a day count since 1970-01-01, proleptic Gregorian calendar.
  const uint64_t z = days + 719468;
  // Adding 719468 moved day zero to 0000-03-01. Counting years from March puts the leap day at the
  // end of a year, and 146097 days make one full 400-year cycle.
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // The divisions take out the leap days before dividing by 365. For day 0 the values are era 4,
  // doe 135080 and yoe 369.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five has 153 days. Day 0 has doy 306, so mp is
  // 10, which gives day 1 and month 1.
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1 =
  // 1970.
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Even the largest 64-bit count gives a year of twelve digits, so the text fits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(rest / 3600), static_cast<unsigned long long>(rest / 60 % 60),
                static_cast<unsigned long long>(rest % 60));
  return buf;
}

std::string now_rfc3339() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge one. It
  // becomes 1970-01-01 instead.
  return rfc3339(secs < 0 ? 0 : static_cast<uint64_t>(secs));
}

qv_project::ModuleCodecs Session::codecs() const {
  // The module interface offers no data codec yet: module states of a file
  // open as kept JSON and are written back unchanged.
  return {};
}

// reset() replaces the case data; the lines after it cut the tie to the former file. With no
// path_, the next save must name one, and with no manifest_ it makes a new manifest.
void Session::new_project(std::string patient_code) {
  reset(qv_case::CaseState(qv_case::Case::make(std::move(patient_code))), {});
  manifest_.reset();
  thumbnail_.reset();
  path_.reset();
  read_only_ = false;
}

// The file is loaded completely before any member changes, so a failed load leaves the open
// project as it was.
SessionResult<Value> Session::open(const fs::path& path) {
  auto loaded = qv_project::load(path, codecs());
  if (!loaded) return std::unexpected(SessionError::project(std::move(loaded.error())));
  // Must be read before reset(), which makes the new state the saved one.
  const bool dirty = is_dirty();

  qv_project::Project& project = loaded->project;
  qv_command::StepHistory history;
  std::optional<std::string> history_issue;
  const Value& h = project.history;
  if (!(h.is_array() && h.empty())) {
    // An unreadable history does not stop the opening: the steps stay empty and the reason is kept
    // as an issue.
    auto read = qv_command::StepHistory::from_json(h);
    if (read)
      history = std::move(*read);
    else
      history_issue = "cannot read history/steps.json: " + read.error().message();
  }

  // Has to come before the issues are added below, because reset() clears issues_.
  reset(std::move(project.state), std::move(history));
  manifest_ = std::move(project.manifest);
  thumbnail_ = std::move(project.thumbnail);
  path_ = path;
  // Saving writes steps_ back, so after an unreadable history it would replace the file's records
  // with an empty list. Read-only mode prevents that.
  read_only_ = loaded->read_only || history_issue.has_value();
  for (const auto& issue : loaded->issues) issues_.push_back(issue.message());
  if (history_issue) issues_.push_back(*history_issue);

  const qv_case::CaseState& state = *undo_.current();
  Value modules = Value::array();
  for (const auto& [id, _] : state.modules) modules.push_back(id);
  return Value{{"path", display(path)},
               {"read_only", read_only_},
               {"issues", text_list(issues_)},
               {"patient_code", state.case_.patient_code},
               {"scans", static_cast<uint64_t>(state.case_.scans.size())},
               {"modules", std::move(modules)},
               {"discarded_unsaved_changes", dirty}};
}

// Members change only after the write has succeeded. A failed save keeps the former path, manifest
// and saved version.
SessionResult<Value> Session::save(std::optional<fs::path> path) {
  fs::path target;
  if (path)
    target = with_extension(*path);
  else if (path_)
    target = *path_;
  else
    return std::unexpected(SessionError::no_path());
  // A read-only project may still be saved elsewhere. same_file() also catches its own file given
  // by another path.
  if (read_only_ && path_ && same_file(target, *path_)) return std::unexpected(SessionError::read_only(display(target)));

  const std::string now = now_rfc3339();
  // Works on a copy: later saves, also to a new path, keep the manifest's other fields and change
  // the modified time.
  qv_project::Manifest manifest = manifest_ ? *manifest_ : qv_project::Manifest::make(app_, now);
  manifest.modified = now;
  const StatePtr version = undo_.current();
  qv_project::Project project(std::move(manifest), *version);
  project.history = steps_.to_json();
  project.thumbnail = thumbnail_;

  auto warnings = qv_project::save(target, project);
  if (!warnings) return std::unexpected(SessionError::project(std::move(warnings.error())));

  std::error_code ec;
  // The project is already written here, so a failing size query is reported as 0 bytes and not as
  // an error.
  const uintmax_t size = fs::file_size(target, ec);
  manifest_ = std::move(project.manifest);
  path_ = target;
  read_only_ = false;
  issues_.clear();
  // The same pointer that was written, so saved_ names exactly the version in the file.
  saved_ = version;

  Value texts = Value::array();
  for (const auto& w : *warnings) texts.push_back(w.message());
  return Value{{"path", display(target)},
               {"bytes", ec ? uint64_t{0} : static_cast<uint64_t>(size)},
               {"project_id", manifest_->project_id.to_string()},
               {"warnings", std::move(texts)}};
}

SessionResult<Value> Session::run_project(const Entry& entry, const Value& params) {
  const std::string_view id = entry.spec.id;
  auto fail = [&](CommandError e) { return std::unexpected(SessionError::of_command(id, std::move(e))); };
  if (id == "project.new") {
    auto p = parse_params<NewParams>(params);
    if (!p) return fail(std::move(p.error()));
    // Read first, since new_project() resets the saved version too.
    const bool dirty = is_dirty();
    new_project(p->patient_code);
    return Value{{"patient_code", p->patient_code}, {"discarded_unsaved_changes", dirty}};
  }
  if (id == "project.open") {
    auto p = parse_params<OpenParams>(params);
    if (!p) return fail(std::move(p.error()));
    return open(fs::path(p->path));
  }
  if (id == "project.save") {
    auto p = parse_params<SaveParams>(params);
    if (!p) return fail(std::move(p.error()));
    // A missing or null path becomes nullopt, which save() takes as the file already open.
    return save(p->path ? std::optional<fs::path>(*p->path) : std::nullopt);
  }
  return std::unexpected(SessionError::unknown_command(id));
}

}  // namespace qv_session
