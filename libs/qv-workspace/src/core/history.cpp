/*
 * Keeps the history of done and failed commands for each version of the case, and maps correcting
 * commands to the function whose result they change. Steps::open builds the ordered entries from
 * the menu and filters the stored history; changed then records what a new version brought, and
 * follow switches to the history of another version. The caller's done test decides which records
 * still hold. Both paths end in set, which keeps history, version and per_version in step, except
 * when follow finds a version it already knows.
 */
#include "qv_workspace/core/history.hpp"

#include <algorithm>

#include "qv_module_api/command_spec.hpp"

namespace qv_workspace::history {

using qv_module_api::is_import_scans_command;

namespace {

// An expired pointer locks to null; testing p first keeps it from matching a null version.
bool alive_is(const WeakState& w, const StatePtr& v) {
  auto p = w.lock();
  return p && p == v;
}

}  // namespace

// Builds a history by way of its JSON form, so changed records pass the same reading as stored
// ones. If that is refused, the error is logged and an empty history is returned.
StepHistory rebuilt(uint64_t rev, const Records& records, const LogSink& log) {
  qv_json::Value steps = qv_json::Value::object();
  for (const auto& [id, r] : records) steps[id] = qv_command::record_to_json(r);
  qv_json::Value doc = qv_json::Value::object();
  doc["rev"] = rev;
  doc["steps"] = std::move(steps);
  auto h = StepHistory::from_json(doc);
  if (!h) {
    if (log) log({LogEvent::Level::Error, h.error().message(), "history-rebuild", "project", {}, {}, false});
    return StepHistory{};
  }
  return std::move(*h);
}

Steps Steps::open(const qv_module_api::MenuTree& menu, const qv_json::Value& stored, const StatePtr& version,
                  const DoneTest& done, LogSink log) {
  Steps s;
  s.log_ = std::move(log);
  auto walk = menu.iter();
  while (auto item = walk.next()) {
    const auto* leaf = item->second->command();
    if (!leaf) continue;
    const std::string_view id = leaf->command;
    // A command that appears in the menu several times gets one entry, with the step flag of its
    // first place.
    if (std::none_of(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.id == id; })) {
      s.entries.push_back({id, item->second->step});
    }
  }
  // Steps move ahead of the other functions, and the stable sort keeps menu order within both
  // groups. The method changed relies on this order when it drops what follows a step.
  std::stable_sort(s.entries.begin(), s.entries.end(), [](const Entry& a, const Entry& b) { return a.step > b.step; });

  std::vector<qv_command::StepDef> defs;
  for (const Entry& e : s.entries) defs.push_back({e.id, {}});
  // If no graph can be made, graph stays unset and changed adds no new records.
  if (auto g = qv_command::StepGraph::make(std::move(defs))) s.graph = std::move(*g);

  StepHistory stored_history;
  // An empty array counts as no history yet and sets no load_error. Anything unreadable does set
  // it, and opening goes on with an empty history.
  if (!(stored.is_array() && stored.empty())) {
    if (auto h = StepHistory::from_json(stored)) {
      stored_history = std::move(*h);
    } else {
      s.load_error = h.error().message();
    }
  }

  Records kept;
  for (const auto& [id, r] : stored_history.steps()) {
    const Entry* e = s.entry(id);
    const bool failed = r.failed.has_value();
    // A step's record stays only if it agrees with the done test: a success needs done, a failure
    // needs not done. For other functions and unknown ids a success is kept as it is, and only a
    // failure that has since been done is dropped.
    if (e && e->step) {
      const bool is_done = done(id);
      if (failed ? is_done : !is_done) continue;
    } else if (failed && done(id)) {
      continue;
    }
    kept.emplace(id, r);
  }
  s.set(version, rebuilt(stored_history.rev(), kept, s.log_));
  return s;
}

const Entry* Steps::entry(std::string_view id) const {
  for (const Entry& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool Steps::is_step(std::string_view id) const {
  const Entry* e = entry(id);
  return e && e->step;
}

// Returns the entry's own id rather than the argument, so the view does not hang on the caller's
// string.
std::optional<std::string_view> Steps::function(std::string_view id) const {
  if (const Entry* e = entry(id)) return e->id;
  return std::nullopt;
}

std::optional<std::string_view> Steps::import() const {
  for (const Entry& e : entries) {
    if (is_import_scans_command(e.id)) return e.id;
  }
  return std::nullopt;
}

// Compares identity, not content: an equal copy of the state is another version.
bool Steps::belongs_to(const StatePtr& v) const { return alive_is(version, v); }

// Answers only for functions that are not steps, and only while the history belongs to v;
// otherwise it returns false.
bool Steps::done_by_record(const StatePtr& v, std::string_view id) const {
  if (!belongs_to(v)) return false;
  const Entry* e = entry(id);
  if (!e || e->step) return false;
  const StepRecord* r = history.record(id);
  return r && !r->failed;
}

// Filters records against the done test; ids without an entry pass untouched. Lenient also keeps a
// successful record of a non-step that the test calls not done, while a failed one that is now
// done goes in either mode.
Records Steps::kept(const Records& records, const DoneTest& done, bool lenient) const {
  Records out;
  for (const auto& [id, r] : records) {
    const Entry* e = entry(id);
    if (!e) {
      out.emplace(id, r);
      continue;
    }
    const bool failed = r.failed.has_value();
    const bool is_done = done(id);
    const bool agrees = failed ? !is_done : is_done;
    if (agrees || (lenient && !failed && !e->step)) out.emplace(id, r);
  }
  return out;
}

void Steps::changed(const StatePtr& v, const std::optional<StepChange>& change, const DoneTest& done) {
  Records records = history.steps();
  // A changed step makes later results stale. With steps A, B, C and function F, a change of B
  // erases the records of C and F and leaves A. View changes and scan imports are exempt.
  if (change && change->kind != StepChange::Kind::View && is_step(change->id) &&
      !is_import_scans_command(change->id)) {
    auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == change->id; });
    // is_step has already found this id among the entries, so at is valid and at + 1 is at most
    // the end.
    for (auto it = at + 1; it < entries.end(); ++it) {
      if (auto f = records.find(it->id); f != records.end()) records.erase(f);
    }
  }
  const bool lenient =
      change && (change->kind == StepChange::Kind::Function || change->kind == StepChange::Kind::View);
  StepHistory next = rebuilt(history.rev(), kept(records, done, lenient), log_);
  if (graph && change) {
    // The new record is tried on a copy, so a refusal leaves next as filtered and costs only a
    // warning.
    StepHistory with = next;
    qv_command::StepResult<uint64_t> r = uint64_t{0};
    bool add = false;
    switch (change->kind) {
      case StepChange::Kind::Step:
      case StepChange::Kind::Function:
        // A step is recorded only once the done test confirms it; a plain function is recorded
        // because it ran.
        if (!is_step(change->id) || done(change->id)) {
          r = with.checkpoint(*graph, change->id, {});
          add = true;
        }
        break;
      case StepChange::Kind::Corrected:
        if (done(change->id)) {
          r = with.mark_manual(*graph, change->id, {});
          add = true;
        }
        break;
      case StepChange::Kind::View:
        break;
    }
    if (add) {
      if (r) {
        next = std::move(with);
      } else if (log_) {
        log_({LogEvent::Level::Warning, r.error().message(), "history-record", "project", {}, {}, false});
      }
    }
  }
  set(v, std::move(next));
}

void Steps::follow(const StatePtr& v, const DoneTest& done) {
  if (belongs_to(v)) return;
  // Returning to a known version, as after an undo, brings back the history it had. A new one
  // inherits the current history, strictly filtered.
  for (const auto& [w, h] : per_version) {
    if (alive_is(w, v)) {
      history = h;
      version = v;
      return;
    }
  }
  set(v, rebuilt(history.rev(), kept(history.steps(), done, false), log_));
}

void Steps::set(const StatePtr& v, StepHistory h) {
  // Clears expired versions and any older entry for v, so each living version has one history. The
  // weak pointer added below does not keep its version alive.
  std::erase_if(per_version, [&](const auto& e) {
    auto p = e.first.lock();
    return !p || p == v;
  });
  per_version.emplace_back(WeakState(v), h);
  version = v;
  history = std::move(h);
}

}  // namespace qv_workspace::history

namespace qv_workspace::function {

namespace {

struct ToolRow {
  Tool tool;
  std::string_view command;
  std::string_view owner;
};
// Rows must stand in the order of the Tool values, because tool_command and owner use the value as
// an index. A row out of place would hand a tool another one's command.
constexpr ToolRow kTools[] = {
    {Tool::Brush, "aligners.preparation.segmentation.manual-brush", "aligners.preparation.segmentation.automatic"},
    {Tool::Clean, "aligners.preparation.segmentation.clean-borders", "aligners.preparation.segmentation.automatic"},
    {Tool::Seeds, "aligners.preparation.numbering.place-seeds", "aligners.teeth.find"},
    {Tool::Delete, "aligners.preparation.numbering.delete-seed", "aligners.teeth.find"},
    {Tool::Renumber, "aligners.preparation.numbering.renumber", "aligners.teeth.find"},
    {Tool::Missing, "aligners.preparation.numbering.mark-missing", "aligners.teeth.find"},
    {Tool::Rebuild, "aligners.manual.rebuild-tooth", "aligners.teeth.build"},
    {Tool::Adjust, "aligners.planning.movements", "aligners.planning.setup.automatic"},
    {Tool::Bite, "aligners.occlusion.bite-registration.three-points", "aligners.occlusion.align"},
    {Tool::Line, "aligners.planning.setup.line", "aligners.planning.setup.automatic"},
};

// Commands that change a function's result without being a tool, each paired with that function.
constexpr std::pair<std::string_view, std::string_view> kCorrecting[] = {
    {"aligners.review.bulk", "aligners.review.classify"},
    {"aligners.review.decide", "aligners.review.classify"},
    {"aligners.review.set-value", "aligners.review.classify"},
    {"aligners.occlusion.bite-correct", "aligners.occlusion.align"},
    {"aligners.preparation.numbering.sequence", "aligners.teeth.find"},
    {"aligners.preparation.numbering.clear-seeds", "aligners.teeth.find"},
    {"aligners.planning.setup.reset", "aligners.planning.setup.automatic"},
    {"aligners.planning.tooth-speed", "aligners.planning.aligners"},
    {"aligners.diagnosis.edit-values", "aligners.diagnosis.space-analysis"},
};

}  // namespace

std::string_view tool_command(Tool tool) { return kTools[static_cast<size_t>(tool)].command; }

std::optional<Tool> tool_of(std::string_view command) {
  for (const ToolRow& r : kTools) {
    if (r.command == command) return r.tool;
  }
  return std::nullopt;
}

std::string_view owner(Tool tool) { return kTools[static_cast<size_t>(tool)].owner; }

// Tools are looked up first, then the pairs: "aligners.planning.movements" gives
// "aligners.planning.setup.automatic", and "aligners.review.bulk" gives
// "aligners.review.classify". No value means the command corrects nothing listed here.
std::optional<std::string_view> corrected(std::string_view command) {
  if (auto tool = tool_of(command)) return owner(*tool);
  for (const auto& [c, f] : kCorrecting) {
    if (c == command) return f;
  }
  return std::nullopt;
}

}  // namespace qv_workspace::function
