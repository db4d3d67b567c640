/*
 * Numbers teeth by walking through a fixed sequence, one step per tooth, and clears such marks
 * again. read_sequence turns JSON into SequenceParams; run_sequence then pairs step j with tooth j
 * of the computed order, so the position of a step in the list decides its tooth. Both run
 * functions edit a copy of the module data through edit_arch_seeds and store it in a copy of the
 * case, so an error leaves the input state unchanged. The schemas describe the parameters of the
 * two commands.
 */
#include "qva_module/manual/sequence.hpp"

#include <algorithm>

#include "params.hpp"
#include "qva_algo/manual/scan.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::sequence {

namespace {

using namespace common;
using qv_json::JsonError;
using qv_json::Value;
namespace qm = qva_algo::manual;

// Reads one value and, on failure, appends the field name to the error text, so that "bad value"
// becomes "bad value at `fdi`" and the user can see which field was wrong.
template <class T>
qv_json::Result<T> member(const Value& v, std::string_view name) {
  auto r = qv_json::read<T>(v);
  if (!r) return std::unexpected(JsonError{r.error().text + " at `" + std::string(name) + "`"});
  return r;
}

// Fields by name (object) or by position after the tag (array).
qv_json::Result<Step> read_step(const Value& v) {
  std::string kind;
  // Both pointers refer into v and stay null while the field is absent. The object and array forms
  // fill them in their own way, and the checks after the branches are shared.
  const Value* position = nullptr;
  const Value* fdi = nullptr;
  if (v.is_object()) {
    auto k = v.find("kind");
    if (k == v.end()) return std::unexpected(qv_json::missing_field("kind"));
    if (!k->is_string()) return std::unexpected(qv_json::invalid_type(*k, "internally tagged enum Step"));
    kind = k->get<std::string>();
    const std::vector<std::string_view> names =
        kind == "point" ? std::vector<std::string_view>{"kind", "position", "fdi"} : std::vector<std::string_view>{"kind", "fdi"};
    // The field names are checked only for a known kind. An unknown kind falls through to the
    // unknown_variant error below, which would otherwise be hidden behind a complaint about one of
    // its fields.
    if (kind == "point" || kind == "skip")
      for (const auto& [key, _] : v.items())
        if (std::find(names.begin(), names.end(), key) == names.end()) return std::unexpected(qv_json::unknown_field(key, names));
    if (auto p = v.find("position"); p != v.end()) position = &*p;
    if (auto f = v.find("fdi"); f != v.end()) fdi = &*f;
  } else if (v.is_array() && !v.empty() && v[0].is_string()) {
    kind = v[0].get<std::string>();
    // The tag counts as an element: ["point", [1, 2, 3], 11] has three, ["skip", 11] has two.
    // Shorter arrays pass here; a point without a position is refused further down, while the
    // tooth number is optional in both kinds.
    const size_t fields = kind == "point" ? 3 : 2;
    if (v.size() > fields) return std::unexpected(qv_json::invalid_length(v.size(), "fewer elements in array"));
    if (kind == "point") {
      if (v.size() > 1) position = &v[1];
      if (v.size() > 2) fdi = &v[2];
    } else if (v.size() > 1) {
      fdi = &v[1];
    }
  } else {
    return std::unexpected(qv_json::invalid_type(v, "internally tagged enum Step"));
  }
  if (kind != "point" && kind != "skip") return std::unexpected(qv_json::unknown_variant(kind, {"point", "skip"}));
  std::optional<uint8_t> number;
  // A null tooth number means the same as leaving it out.
  if (fdi && !fdi->is_null()) {
    auto f = member<uint8_t>(*fdi, "fdi");
    if (!f) return std::unexpected(f.error());
    number = *f;
  }
  // Has to come before the position check, because a skip step carries no position.
  if (kind == "skip") return Step{SkipStep{number}};
  if (!position) return std::unexpected(qv_json::missing_field("position"));
  auto p = member<std::array<double, 3>>(*position, "position");
  if (!p) return std::unexpected(p.error());
  return Step{PointStep{*p, number}};
}

// Accepts an object or an array and reduces both to the four slots of at, so the reading below is
// written once. Slots left null keep the defaults of SequenceParams.
qv_json::Result<SequenceParams> read_record(const Value& v) {
  // The order is a contract: it gives the slot of a named field and also the meaning of each array
  // element. The indices 0 to 3 used below depend on it, so reordering the names changes how
  // arrays are read.
  static const std::vector<std::string_view> names{"arch", "third_molars", "steps", "snap_to_scan"};
  SequenceParams p;
  std::array<const Value*, 4> at{};
  if (v.is_object()) {
    for (const auto& [key, val] : v.items()) {
      auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) return std::unexpected(qv_json::unknown_field(key, names));
      at[size_t(it - names.begin())] = &val;
    }
  } else if (v.is_array()) {
    if (v.size() > names.size()) return std::unexpected(qv_json::invalid_length(v.size(), "fewer elements in array"));
    for (size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else {
    return std::unexpected(qv_json::invalid_type(v, "struct SequenceParams"));
  }
  // An explicit null is accepted for the arch alone, where it means that none was chosen. For the
  // other fields a null goes to the normal type check.
  if (at[0] && !at[0]->is_null()) {
    auto a = member<Arch>(*at[0], "arch");
    if (!a) return std::unexpected(a.error());
    p.arch = *a;
  }
  if (at[1]) {
    auto b = member<bool>(*at[1], "third_molars");
    if (!b) return std::unexpected(b.error());
    p.third_molars = *b;
  }
  if (at[2]) {
    if (!at[2]->is_array()) return std::unexpected(qv_json::invalid_type(*at[2], "a sequence of Step"));
    for (const auto& e : *at[2]) {
      auto s = read_step(e);
      if (!s) return std::unexpected(s.error());
      p.steps.push_back(std::move(*s));
    }
  }
  if (at[3]) {
    auto b = member<bool>(*at[3], "snap_to_scan");
    if (!b) return std::unexpected(b.error());
    p.snap_to_scan = *b;
  }
  return p;
}

Value names_json(const qva_model::Names& names) {
  Value a = Value::array();
  for (auto n : names) a.push_back(std::string(n));
  return a;
}

}  // namespace

// Null parameters give the defaults without an error. An empty step list is not refused here but
// in run_sequence.
CommandResult<SequenceParams> read_sequence(const Value& v) {
  if (v.is_null()) return SequenceParams{};
  auto r = read_record(v);
  if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
  return std::move(*r);
}

CommandResult<RunOutput> run_sequence(const qv_case::CaseState& state, const SequenceParams& p,
                                      const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (p.steps.empty()) return std::unexpected(commands::messages::invalid("aligners-err-seq-no-steps"));
  auto arch = pick_arch(state, p.arch, std::nullopt);
  if (!arch) return std::unexpected(arch.error());
  const qv_case::Scan* scan = state.case_.scan(role_of(*arch));
  // A scan is required even when no step snaps to it, unlike in run_seed, which accepts an arch
  // without one.
  if (!scan) return std::unexpected(commands::messages::no_scan(*arch));
  if (auto ok = commands::import::require_settled(*scan); !ok) return std::unexpected(ok.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // Teeth that already have a mark and teeth listed as missing are both passed on as taken when
  // the sequence is computed.
  std::vector<Fdi> taken;
  for (const auto& sd : s.seeds) taken.push_back(sd.fdi);
  taken.insert(taken.end(), s.missing.begin(), s.missing.end());
  const std::vector<Fdi> order = qva_algo::anatomy::numbering_sequence(*arch, p.third_molars, taken);
  // Refusing surplus steps here is what keeps order[j] in range in both loops below: with three
  // teeth in the order, a fourth step is an error.
  if (order.size() < p.steps.size())
    return std::unexpected(commands::messages::invalid("aligners-err-seq-too-many",
                                                       {{"steps", std::to_string(p.steps.size())},
                                                        {"teeth", std::to_string(order.size())},
                                                        {"arch", commands::messages::arch_word(*arch)}}));
  // First pass: it checks the steps before anything is edited, so one bad step rejects the whole
  // request. A tooth number in a step does not choose the tooth, it only confirms it. If order[1]
  // is 12 and the second step names 13, the error reports step 2 and expects 12.
  for (size_t j = 0; j < p.steps.size(); ++j) {
    const auto named = std::visit([](const auto& st) { return st.fdi; }, p.steps[j]);
    if (named && *named != order[j].get())
      return std::unexpected(commands::messages::invalid("aligners-err-seq-wrong-tooth",
                                                         {{"step", std::to_string(j + 1)},
                                                          {"fdi", std::to_string(*named)},
                                                          {"expected", std::to_string(order[j].get())}}));
    // Only the validity of the coordinates matters here; the second pass reads the position from
    // the step again.
    if (const auto* pt = std::get_if<PointStep>(&p.steps[j]))
      if (auto c = point(pt->position[0], pt->position[1], pt->position[2]); !c) return std::unexpected(c.error());
  }
  // Declared outside the branch because the second pass needs both points and index. An empty
  // index means that positions are used as given.
  std::optional<ArchLabels> al;
  std::vector<qva_algo::Vec3> points;
  std::optional<qm::Scan> index;
  if (p.snap_to_scan) {
    auto r = arch_labels(state, s, *arch);
    if (!r) return std::unexpected(r.error());
    al = std::move(*r);
    points = al->vertices();
    auto sc = qm::Scan::make(points, al->mesh->faces);
    if (!sc) return std::unexpected(invalid(sc.error().text));
    index = std::move(*sc);
  }
  // Starts with the existing marks of the arch, because edit_arch_seeds is given the full list for
  // the arch and not just the new marks.
  std::vector<qva_model::Seed> list;
  for (const auto& sd : s.seeds)
    if (arch_of_tooth(sd.fdi.get()) == *arch) list.push_back(sd);
  Value assigned = Value::array();
  // Second pass: a skip uses up its tooth without a mark. With the order 11, 12, 13 and the steps
  // point, skip, point, the marks go to 11 and 13. Tooth 12 is not added to the missing teeth
  // either, so a later run does not pass it as taken on account of this skip.
  for (size_t j = 0; j < p.steps.size(); ++j) {
    Value a{{"fdi", order[j].get()}};
    if (const auto* pt = std::get_if<PointStep>(&p.steps[j])) {
      qva_algo::Vec3 at = pt->position;
      if (index)
        if (auto v = index->nearest(at)) at = points[*v];
      list.push_back({order[j], at});
      a["kind"] = "point";
      a["position"] = Value::array({at[0], at[1], at[2]});
    } else {
      a["kind"] = "skip";
    }
    assigned.push_back(std::move(a));
  }
  // Counted now because the list is moved away in the next statement.
  const size_t in_arch = list.size();
  const qva_model::Names names = s.edit_arch_seeds(role_of(*arch), std::move(list));
  qv_case::CaseState next = state;
  finish(next, std::move(s), {});
  // The teeth after the last step, in sequence order; a tooth skipped in this run is not among
  // them. The first one becomes next_fdi, which has to be read before remaining is moved into the
  // result.
  Value remaining = Value::array();
  for (size_t j = p.steps.size(); j < order.size(); ++j) remaining.push_back(order[j].get());
  Value out = Value::object();
  out["arch"] = english(*arch);
  out["assigned"] = std::move(assigned);
  out["invalidated"] = names_json(names);
  out["next_fdi"] = remaining.empty() ? Value() : remaining[0];
  out["remaining"] = std::move(remaining);
  out["seeds_in_arch"] = in_arch;
  out["segmentation_outdated"] = std::find(names.begin(), names.end(), "labels") != names.end();
  return RunOutput{std::move(next), std::move(out)};
}

CommandResult<RunOutput> run_clear(const qv_case::CaseState& state, bool keep_missing, std::optional<Arch> arch,
                                   const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // Without an arch, every tooth is selected.
  const auto mine = [&](Fdi t) { return !arch || arch_of_tooth(t.get()) == *arch; };
  size_t removed = 0;
  // Has to be counted before edit_arch_seeds is called with empty lists below. Each match adds 1,
  // since the bool converts to a number.
  for (const auto& sd : s.seeds) removed += mine(sd.fdi);
  Value cleared = Value::array();
  if (!keep_missing) {
    // The tooth number is copied out before the erase, which ends the life of the element; erase
    // returns the next position, so the iterator is advanced by hand only when the tooth is kept.
    for (auto it = s.missing.begin(); it != s.missing.end();) {
      if (mine(*it)) {
        cleared.push_back(it->get());
        it = s.missing.erase(it);
      } else {
        ++it;
      }
    }
  }
  // With both arches cleared, the same name can be reported twice. The list is therefore raw
  // material, and the pass over kOrder below builds the final one.
  std::vector<std::string_view> reported;
  Value arches = Value::array();
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    if (arch && *arch != a) continue;
    arches.push_back(std::string(english(a)));
    for (auto n : s.edit_arch_seeds(role_of(a), {})) reported.push_back(n);
  }
  // Fixes the output order and removes duplicates: labels, crowns, labels, seeds comes out as
  // seeds, labels, crowns. A name that is not in this table is dropped from the result, so a new
  // name from edit_arch_seeds has to be added here to be reported.
  static constexpr std::array<std::string_view, 17> kOrder{
      "bite_registered", "seeds", "missing", "labels", "tooth_frames", "tooth_geometry", "crowns", "gingiva",
      "diagnosis", "bolton", "complexity", "setup", "stages", "review", "ramps", "visits", "study_models"};
  Value invalidated = Value::array();
  bool labels = false;
  for (auto n : kOrder)
    if (std::find(reported.begin(), reported.end(), n) != reported.end()) {
      invalidated.push_back(std::string(n));
      labels = labels || n == "labels";
    }
  qv_case::CaseState next = state;
  finish(next, std::move(s), {});
  Value out = Value::object();
  out["arch"] = std::move(arches);
  out["invalidated"] = std::move(invalidated);
  out["missing_cleared"] = std::move(cleared);
  out["seeds_removed"] = removed;
  out["segmentation_outdated"] = labels;
  return RunOutput{std::move(next), std::move(out)};
}

// Describes the object form of the parameters. Step is a choice of two objects told apart by the
// constant kind, and position belongs to the point form alone, which matches the field lists in
// read_step.
Value sequence_schema() {
  using params::Schema;
  const auto fdi = [](std::string_view d) { return params::tooth().nullable().description(d).default_value(Value()); };
  return params::with_arch(
      Schema::object()
          .title("SequenceParams")
          .description("Parameters of the numbering in order.")
          .property("arch", params::arch_ref("`upper` or `lower`; default: the arch of the only scan of the case."))
          .property("third_molars", Schema::boolean().description("Number the third molars too (default false).").default_value(false))
          .property("steps", Schema::array(Schema::ref("Step")).description("The steps, in order (required, at least one)."))
          .property("snap_to_scan", Schema::boolean()
                                        .description("Put each mark on the nearest point of the scan (default false).")
                                        .default_value(false))
          .additional_properties(false)
          .define("Step",
                  Schema::one_of(
                      {Schema::object()
                           .description("A point on the tooth, in case coordinates (mm).")
                           .property("kind", Schema::constant("point"), Schema::Required)
                           .property("position", params::point3(), Schema::Required)
                           .property("fdi", fdi("The tooth the step is meant for (optional): refused when the\n"
                                                "sequence asks for another one."))
                           .additional_properties(false),
                       Schema::object()
                           .description("The tooth gets no mark now and the next step is for the following\n"
                                        "tooth (it is not added to the missing teeth).")
                           .property("kind", Schema::constant("skip"), Schema::Required)
                           .property("fdi", fdi("The tooth the step is meant for (optional), as for a point."))
                           .additional_properties(false)})
                      .description("One step of the numbering, for the next tooth of the sequence."))
          .root());
}

// The defaults make a plain clear remove the marks of both arches and keep the missing teeth;
// clearing those takes an explicit false.
Value clear_schema() {
  using params::Schema;
  return params::with_arch(
      Schema::object()
          .title("ClearParams")
          .description("Parameters of the clearing of the marks.")
          .property("arch", params::arch_ref("`upper` or `lower`; default: both arches."))
          .property("keep_missing", Schema::boolean()
                                        .description("Keep the list of missing teeth (default true);\n`false` clears it "
                                                     "too.")
                                        .default_value(true))
          .additional_properties(false)
          .root());
}

}  // namespace qva_module::manual::sequence
