/*
 * Keeps a checked list of workflow steps and the last result of each, and derives every step's
 * status by comparing revisions. put() draws revisions from one growing counter, so a record with
 * a lower revision than something upstream is stale. rewind() moves the records from a step onward
 * into undo_, and undo_rewind() puts them back while storing what is needed to reverse itself.
 * Until then, put() and amend_summaries() must note earlier steps' old records in undo_ before
 * changing them. The JSON form holds the counter and the records, not the pending rewind.
 */
#include "qv_command/steps.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qv_command {

// ---------------------------------------------------------------------------
// Graph

StepResult<StepGraph> StepGraph::make(std::vector<StepDef> steps) {
  StepGraph g;
  g.index_.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const StepDef& s = steps[i];
    // The index holds only earlier steps at this point, so a step that names itself or a later one
    // fails like one that names an unknown id. That rules out cycles, which upstream_rev() needs
    // for its recursion to end.
    for (std::string_view dep : s.depends_on)
      if (!g.index_.contains(dep)) return std::unexpected(StepError::bad_dependency(s.id, dep));
    if (!g.index_.emplace(s.id, i).second) return std::unexpected(StepError::duplicate(s.id));
  }
  // The index keys view the id texts, not the vector, so the move leaves them valid; those texts
  // must outlive the graph.
  g.steps_ = std::move(steps);
  return g;
}

StepResult<size_t> StepGraph::index_of(std::string_view id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::unexpected(StepError::unknown(id));
  return it->second;
}

StepResult<const StepDef*> StepGraph::get(std::string_view id) const {
  auto i = index_of(id);
  if (!i) return std::unexpected(std::move(i.error()));
  return &steps_[*i];
}

StepResult<std::vector<std::string_view>> StepGraph::span(std::optional<std::string_view> first,
                                                          std::optional<std::string_view> last) const {
  size_t a = 0;
  if (first) {
    auto i = index_of(*first);
    if (!i) return std::unexpected(std::move(i.error()));
    a = *i;
  }
  // With four steps, first = 1 and no last give c = 3 and so steps 1 to 3. An empty graph leaves c
  // at 0, which the size check below turns into an empty result.
  size_t c = steps_.empty() ? 0 : steps_.size() - 1;
  if (last) {
    auto i = index_of(*last);
    if (!i) return std::unexpected(std::move(i.error()));
    c = *i;
  }
  std::vector<std::string_view> out;
  if (c >= steps_.size() || a > c) return out;
  for (size_t k = a; k <= c; ++k) out.push_back(steps_[k].id);
  return out;
}

// ---------------------------------------------------------------------------
// History

uint64_t now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

const StepRecord* StepHistory::record(std::string_view step) const {
  auto it = steps_.find(step);
  return it == steps_.end() ? nullptr : &it->second;
}

// Walks the dependencies recursively. A step without a record counts as 0 but its own dependencies
// still count: if c depends on b, b on a, and only a has a record with revision 5, the result for
// c is 5.
uint64_t StepHistory::upstream_rev(const StepGraph& graph, std::string_view step) const {
  auto def = graph.get(step);
  if (!def) return 0;
  uint64_t best = 0;
  for (std::string_view d : (*def)->depends_on) {
    const StepRecord* r = record(d);
    best = std::max({best, r ? r->rev : 0, upstream_rev(graph, d)});
  }
  return best;
}

StepResult<uint64_t> StepHistory::put(const StepGraph& graph, std::string_view step, bool by_hand,
                                      StepOutcome outcome) {
  auto pos = graph.index_of(step);
  if (!pos) return std::unexpected(std::move(pos.error()));

  // The first change before a pending rewind's step notes what the undo of
  // the rewind must restore.
  if (undo_) {
    // An empty optional notes that the step had no record, which undo_rewind() turns into an
    // erase. Steps from the rewind point onward need no note, because set_aside() has their
    // records and undo_rewind() drops whatever was put there since.
    auto p = graph.index_of(undo_->step);
    if (p && *pos < *p && !undo_->records.contains(std::string(step))) {
      const StepRecord* old = record(step);
      undo_->records.emplace(std::string(step), old ? std::optional<StepRecord>(*old) : std::nullopt);
    }
  }

  const StepRecord* r = record(step);
  uint64_t rev;
  // Equal outputs keep the revision so that dependent steps do not become stale for nothing, but
  // it is raised to the upstream maximum so that this step is current. With revision 3 and
  // upstream 5 it becomes 5; with upstream 2 it stays 3. The counter does not move in either case.
  if (r && !r->failed && outcome.outputs && r->outputs && *outcome.outputs == *r->outputs) {
    rev = std::max(r->rev, upstream_rev(graph, step));
  } else {
    // Saturates: a counter at the largest u64 stays there.
    if (rev_ != std::numeric_limits<uint64_t>::max()) ++rev_;
    rev = rev_;
  }

  // `failed` is left empty, so storing a result clears an earlier failure. The old summary stays
  // unless a new one is given, and old extra entries stay unless the same key comes again.
  StepRecord next;
  next.step = std::string(step);
  next.rev = rev;
  next.by_hand = by_hand;
  next.inputs_hash = outcome.inputs_hash;
  next.outputs = outcome.outputs;
  if (outcome.summary)
    next.summary = std::move(outcome.summary);
  else if (r)
    next.summary = r->summary;
  next.at = now();
  if (r) next.extra = r->extra;
  for (auto& [k, v] : outcome.extra) next.extra.insert_or_assign(k, std::move(v));

  // Comes last because `r` points at the record that this replaces.
  steps_.insert_or_assign(std::string(step), std::move(next));
  return rev;
}

std::optional<std::pair<std::string, uint64_t>> StepHistory::undo_info() const {
  if (!undo_) return std::nullopt;
  return std::pair{undo_->step, undo_->at};
}

// ---------------------------------------------------------------------------
// Rewind

RewindUndo StepHistory::set_aside(std::span<const StepDef> steps, size_t pos, StatePtr state) const {
  assert(pos < steps.size());
  RewindUndo u;
  u.step = std::string(steps[pos].id);
  u.at = now();
  // Only copies; the caller removes the records. A step without one gets no entry, since
  // undo_rewind() starts with this range empty.
  for (size_t k = pos; k < steps.size(); ++k)
    if (const StepRecord* r = record(steps[k].id)) u.records.emplace(std::string(steps[k].id), *r);
  u.rev = rev_;
  u.state = std::move(state);
  return u;
}

StepResult<RewindOutcome> StepHistory::rewind(const StepGraph& graph, std::string_view step, StatePtr state) {
  auto pos = graph.index_of(step);
  if (!pos) return std::unexpected(std::move(pos.error()));
  RewindOutcome out;
  out.step = std::string(step);
  for (std::string_view id : graph.from(*pos))
    if (record(id)) out.removed.emplace_back(id);
  // With nothing to remove, an earlier pending rewind stays in place, and the result reports
  // whether there is one.
  if (out.removed.empty()) {
    out.undo_available = undo_.has_value();
    return out;
  }
  // Must come before the erasing below, as it copies the records. It replaces any earlier pending
  // rewind, which can then no longer be undone.
  undo_ = set_aside(graph.steps(), *pos, std::move(state));
  for (std::string_view id : graph.from(*pos)) {
    auto it = steps_.find(id);
    if (it != steps_.end()) steps_.erase(it);
  }
  out.undo_available = true;
  return out;
}

// Swaps the present with what the rewind set aside, so calling it twice returns to the start. For
// steps a, b, c: after a rewind to b and a new result for a, the first call restores b, c and the
// old a; the second removes b and c again and brings back the newer a.
StepResult<StatePtr> StepHistory::undo_rewind(const StepGraph& graph, StatePtr state) {
  if (!undo_) return std::unexpected(StepError::nothing_to_undo());
  RewindUndo u = std::move(*undo_);
  undo_.reset();
  auto pos = graph.index_of(u.step);
  if (!pos) return std::unexpected(std::move(pos.error()));
  const size_t i = *pos;

  // Taken while steps_ is still untouched, so it captures results stored since the rewind.
  RewindUndo redo = set_aside(graph.steps(), i, std::move(state));
  std::map<std::string, StepRecord, std::less<>> kept;
  for (size_t k = 0; k < i; ++k)
    if (const StepRecord* r = record(graph.steps()[k].id)) kept.emplace(std::string(graph.steps()[k].id), *r);

  for (auto& [s, r] : u.records) {
    auto sp = graph.index_of(s);
    if (sp && *sp < i) {
      auto it = kept.find(s);
      // Notes the present record of an earlier step before it is overwritten or erased below; an
      // empty optional means there was none.
      redo.records.insert_or_assign(s, it == kept.end() ? std::nullopt : std::optional<StepRecord>(it->second));
    }
    if (r)
      kept.insert_or_assign(s, std::move(*r));
    else
      kept.erase(s);
  }
  steps_ = std::move(kept);
  // The counter never goes back, so the next new result is numbered above those from before and
  // after the rewind, short of saturation.
  rev_ = std::max(rev_, u.rev);
  undo_ = std::move(redo);
  return std::move(u.state);
}

StepResult<const qv_json::Value*> StepHistory::summary_before(const StepGraph& graph, std::string_view step) const {
  auto pos = graph.index_of(step);
  if (!pos) return std::unexpected(std::move(pos.error()));
  // Tests before it decrements, so the unsigned index cannot wrap: position 2 visits 1 and 0,
  // position 0 visits nothing. The nearest earlier step with an object as its summary wins, and
  // null means there is none.
  for (size_t k = *pos; k-- > 0;) {
    const StepRecord* r = record(graph.steps()[k].id);
    if (r && r->summary && r->summary->is_object()) return &*r->summary;
  }
  return nullptr;
}

void StepHistory::amend_summaries(const StepGraph& graph, const JsonMap& patch) {
  std::vector<std::string> names;
  for (const auto& [id, r] : steps_)
    if (r.summary && r.summary->is_object()) names.push_back(id);
  // Runs before any summary is patched, so the notes hold the records as they stood at the rewind.
  // A step already noted keeps its older note.
  if (undo_) {
    auto p = graph.index_of(undo_->step);
    if (p) {
      for (const std::string& id : names) {
        auto q = graph.index_of(id);
        if (q && *q < *p && !undo_->records.contains(id)) undo_->records.emplace(id, steps_.find(id)->second);
      }
    }
  }
  for (const std::string& id : names) {
    qv_json::Value& s = *steps_.find(id)->second.summary;
    // Adds or overwrites the patch's keys and leaves the summary's other keys alone.
    for (const auto& [k, v] : patch) s[k] = v;
  }
}

std::vector<StepStatus> StepHistory::status_from_records(const StepGraph& graph) const {
  using Noted = std::pair<uint64_t, std::string_view>;
  // For each step passed so far, the highest revision among its own and its upstream results, with
  // the step that holds it. One pass is enough because dependencies stand earlier in the graph.
  std::unordered_map<std::string_view, Noted> noted;
  std::vector<StepStatus> out;
  out.reserve(graph.size());
  for (const StepDef& s : graph.steps()) {
    Noted up{0, {}};
    for (std::string_view d : s.depends_on) {
      auto it = noted.find(d);
      if (it != noted.end()) up = std::max(up, it->second);
    }
    StepStatus st;
    st.step = s.id;
    const StepRecord* r = record(s.id);
    if (!r) {
      st.state = StepState::Todo;
      // A step without a result hands on what lies above it, so a change further up still reaches
      // the steps below. A failed step does the same and its own revision is not counted.
      noted[s.id] = up;
    } else if (r->failed) {
      st.state = StepState::Failed;
      st.failure = *r->failed;
      noted[s.id] = up;
    } else {
      // Equal revisions are current: put() raises a repeated result to exactly the upstream
      // maximum.
      if (r->rev < up.first) {
        st.state = StepState::Stale;
        st.stale_because = up.second;
      } else {
        st.state = r->by_hand ? StepState::Manual : StepState::Done;
      }
      st.is_auto = !r->by_hand;
      // Taking the maximum with `up` keeps the real cause. If a has revision 5, b has 3 and c has
      // 4, each depending on the one before, then c is reported stale because of a, not b.
      noted[s.id] = std::max(Noted{r->rev, s.id}, up);
    }
    out.push_back(std::move(st));
  }
  return out;
}

// ---------------------------------------------------------------------------
// JSON form

// The reader's description; the writer below leaves out absent optional
// values and an empty "extra".
static auto json_record(qv_json::Tag<StepRecord>) {
  using namespace qv_json;
  return record<StepRecord>("StepRecord", field("step", &StepRecord::step), field("rev", &StepRecord::rev),
                            field("by_hand", &StepRecord::by_hand),
                            optional_field("inputs_hash", &StepRecord::inputs_hash),
                            optional_field("outputs", &StepRecord::outputs),
                            optional_field("failed", &StepRecord::failed),
                            optional_field("summary", &StepRecord::summary), field("at", &StepRecord::at),
                            field_or_empty("extra", &StepRecord::extra));
}

namespace {
// Receives the stored fields while they are read; from_json() moves them into a StepHistory, whose
// own members are private.
struct StoredHistory {
  uint64_t rev = 0;
  std::map<std::string, StepRecord, std::less<>> steps;
};

auto json_record(qv_json::Tag<StoredHistory>) {
  using namespace qv_json;
  return record<StoredHistory>("StepHistory", field("rev", &StoredHistory::rev),
                               field("steps", &StoredHistory::steps));
}
}  // namespace

qv_json::Value record_to_json(const StepRecord& r) {
  qv_json::Value o = qv_json::Value::object();
  o["step"] = r.step;
  o["rev"] = r.rev;
  o["by_hand"] = r.by_hand;
  if (r.inputs_hash) o["inputs_hash"] = r.inputs_hash->to_hex();
  if (r.outputs) o["outputs"] = r.outputs->to_hex();
  if (r.failed) o["failed"] = *r.failed;
  if (r.summary) o["summary"] = *r.summary;
  o["at"] = r.at;
  if (!r.extra.empty()) {
    qv_json::Value e = qv_json::Value::object();
    for (const auto& [k, v] : r.extra) e[k] = v;
    o["extra"] = std::move(e);
  }
  return o;
}

qv_json::Result<StepRecord> record_from_json(const qv_json::Value& v) { return qv_json::read<StepRecord>(v); }

qv_json::Value StepHistory::to_json() const {
  qv_json::Value steps = qv_json::Value::object();
  for (const auto& [id, r] : steps_) steps[id] = record_to_json(r);
  qv_json::Value o = qv_json::Value::object();
  o["rev"] = rev_;
  o["steps"] = std::move(steps);
  return o;
}

qv_json::Result<StepHistory> StepHistory::from_json(const qv_json::Value& v) {
  // A new project stores its empty history as an empty array.
  if (v.is_array() && v.empty()) return StepHistory{};
  // The history is filled only after the whole value has been read, so a bad record gives an error
  // and no partial history.
  auto stored = qv_json::read<StoredHistory>(v);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StepHistory h;
  h.rev_ = stored->rev;
  h.steps_ = std::move(stored->steps);
  return h;
}

}  // namespace qv_command
