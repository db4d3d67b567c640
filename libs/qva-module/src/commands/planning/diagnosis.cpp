/*
 * Runs the case diagnosis and the hand edits of its values. For a diagnosis, the stored
 * AlignersState is copied, the teeth of both arches are brought into their arch frames, dx::run
 * computes the values, and these go into the copy and into a JSON report. An edit lays hand values
 * over the computed ones and works out the complexity score again, so it needs an earlier
 * diagnosis of that arch; a new diagnosis removes the edits of the arches it reports. Both return
 * a new CaseState, so an error leaves the given one unchanged. Four of the five commands share one
 * runner and give the same output.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qva_algo/diagnosis/classify.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_algo/frame.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/diagnosis.hpp"
#include "strict.hpp"

namespace qva_module::commands::diagnosis {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::Vec3;
namespace dx = qva_algo::diagnosis;
namespace cl = qva_algo::diagnosis::classify;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Column-major layout: the axes x, y and n fill the first three columns and the origin the last.
// The matrix therefore takes arch coordinates to scan coordinates, and arch_data inverts it to go
// the other way.
qv_case::Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}

// Applies a column-major matrix to a point, with the translation in m[12] to m[14]. There is no
// division by a fourth coordinate, so it suits only rigid or affine matrices. Regrouping the sums
// could change the last digits of the result.
Vec3 carry(const qv_case::Mat4& m, const Vec3& p) {
  return {((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12], ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13],
          ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14]};
}

CommandResult<RunOutput> run_measure(const qv_case::CaseState& state, const Value& params,
                                     const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<dx::Params>(params);
  if (!p) return std::unexpected(p.error());
  return run_diagnosis(state, p->arch, ctx);
}

// The last digit of the FDI number picks the type: 36 gives unit 6 and so entry 5 of kToothTypes.
// Units outside 1 to 7, such as the 8 of tooth 48, have no expected type.
std::optional<std::string_view> expected_type(qv_case::Fdi t) {
  const unsigned unit = t.get() % 10u;
  if (unit < 1 || unit > 7) return std::nullopt;
  return cl::kToothTypes[unit - 1];
}

// Reports for each measured tooth the type its size suggests, the type its number implies and
// whether the measures are plausible. Teeth of the sequence without measures are left out of the
// object.
Value classification(const dx::ArchDiagnosis& d, const dx::Measures& measures) {
  const auto suit = cl::aligner_suitable(d.space.discrepancy, 0.0);
  Value teeth = Value::object();
  for (qv_case::Fdi t : d.sequence) {
    const auto it = measures.find(t);
    if (it == measures.end()) continue;
    const auto& m = it->second;
    auto type = cl::tooth_type(t, m.width_md, m.width_bl);
    const auto expected = expected_type(t);
    // Types of the same typical size (a lower canine and first premolar,
    // the two upper premolars) cannot be told apart by size: the tooth's
    // own type stands when it is as near as the nearest.
    if (expected) {
      // The distances are indexed in the same order as kToothTypes. For tooth 33 own is 2, so the
      // name becomes entry 2 when distances[2] equals the smallest distance, even if tooth_type
      // settled on another entry with that same distance.
      const size_t own = t.get() % 10u - 1;
      const double best = *std::min_element(type.distances.begin(), type.distances.end());
      if (type.distances[own] <= best) type.name = std::string(*expected);
    }
    auto plausible = cl::segmentation_plausible(t, m.width_md, m.width_bl, m.height);
    // Sizes within the wide ranges of the tooth's own type can still be
    // those of another type (a lower incisor measured as wide as a canine):
    // such a measure is not passed on as plausible.
    const bool matches = expected && *expected == type.name;
    // A tooth without an expected type, such as 18, keeps the verdict of segmentation_plausible:
    // type_matches is false for it, but that alone does not make it implausible.
    if (expected && !matches) {
      plausible.plausible = false;
      plausible.reasons.push_back(fmt::format("diametri MD {:.1f} e VL {:.1f} mm da {}, non da {}", m.width_md,
                                              m.width_bl, type.name, *expected));
    }
    teeth[t.to_string()] = {{"type", type.name},
                            {"expected_type", expected ? Value(std::string(*expected)) : Value()},
                            {"type_matches", matches},
                            {"plausible", plausible.plausible},
                            {"reasons", plausible.reasons}};
  }
  return {{"aligner_suitable", suit.suitable}, {"reasons", suit.reasons}, {"teeth", std::move(teeth)}};
}

// The ranges of the four values, in field order.
struct Bounds {
  double min, max;
};
// These limits only fill the text of the range error in run_edit; dx::edit::accepts decides
// whether a value passes. The same numbers appear in the description in edit_schema, so a change
// of range has to be made in all three places.
Bounds bounds_of(dx::edit::EditField f) {
  switch (f) {
    case dx::edit::EditField::Discrepancy: return {-30.0, 30.0};
    case dx::edit::EditField::Little: return {0.0, 40.0};
    case dx::edit::EditField::MidlineOffset: return {-10.0, 10.0};
    case dx::edit::EditField::LargestSpace: return {0.0, 20.0};
  }
  return {0.0, 0.0};
}

// The arguments follow the order of the computed values (discrepancy, little, midline, largest),
// not the order of the keys below. All four are doubles, so a swapped pair would compile without
// notice.
Value four(double discrepancy, double little, double midline, double largest) {
  return {{"discrepancy", discrepancy}, {"largest_space", largest}, {"little", little}, {"midline_offset", midline}};
}

}  // namespace

std::vector<CommandSpec> specs() {
  return {
      {"aligners.diagnosis.space-analysis", "aligners-menu-diagnosis-space-analysis",
       "aligners-cmd-diagnosis-space-analysis-doc", dx::params_schema, run_measure},
      {"aligners.diagnosis.little-index", "aligners-cmd-diagnosis-little-index",
       "aligners-cmd-diagnosis-little-index-doc", dx::params_schema, run_measure},
      {"aligners.diagnosis.bolton", "aligners-cmd-diagnosis-bolton", "aligners-cmd-diagnosis-bolton-doc",
       dx::params_schema, run_measure},
      {"aligners.diagnosis.complexity", "aligners-cmd-diagnosis-complexity", "aligners-cmd-diagnosis-complexity-doc",
       dx::params_schema, run_measure},
      {"aligners.diagnosis.edit-values", "aligners-cmd-diagnosis-edit-values",
       "aligners-cmd-diagnosis-edit-values-doc", edit_schema, run_edit},
  };
}

// A case without the aligners module gives an empty state, not an error; only module data of
// another type is refused. The state is returned by value, so callers can change it freely.
CommandResult<AlignersState> data_of(const qv_case::CaseState& state) {
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  if (!m) return AlignersState{};
  const auto* s = m->downcast_ref<AlignersState>();
  if (!s) return std::unexpected(messages::no_data());
  return *s;
}

CommandError failed(const qv_json::JsonError& e) { return CommandError::failed(e.message()); }

// Collects the measures of one arch in its own frame, plus the crown points when the arch is
// selected. An empty optional means that labels, scan or measured teeth are absent, which the
// caller treats as an arch to skip. Unreadable data or a failed frame is an error.
CommandResult<std::optional<ArchData>> arch_data(const qv_case::CaseState& state, const AlignersState& s, Arch arch,
                                                 bool selected) {
  const ScanRole role = role_of(arch);
  std::vector<std::pair<qv_case::Fdi, qva_model::ToothMeasures>> teeth;
  for (const auto& [t, m] : s.tooth_geometry)
    if (qva_algo::anatomy::arch_of(t) == arch) teeth.emplace_back(t, m);
  const qv_case::Scan* scan = state.case_.scan(role);
  const auto labels = s.labels.find(role);
  if (labels == s.labels.end() || !scan || teeth.empty()) return std::nullopt;

  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
  size_t n = (*mesh)->vertices.size();
  // Where a base is recorded for the mesh, only the vertices before it count: with 50000 vertices
  // and a recorded 42000, the first 42000 are used. The min keeps the loop inside the mesh if the
  // recorded number is larger.
  if (const auto base = qva_model::scan_base(s.scan_bases, scan->mesh)) n = std::min<size_t>(n, base->vertices);
  std::vector<Vec3> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& v = (*mesh)->vertices[i];
    points.push_back({double(v[0]), double(v[1]), double(v[2])});
  }
  qva_algo::frame::FrameInput fin;
  fin.points = points;
  fin.seeds = s.seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role);
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
  // The frame is expressed in scan coordinates, so its inverse carries scan points and stored
  // measures into the arch frame.
  const qv_case::Mat4 to_frame = qva_algo::frame::rigid_inverse(frame_matrix(frame->arch_frame));

  ArchData out;
  for (const auto& [t, m] : teeth) out.measures.emplace(t, dx::transform_measures(m, to_frame));
  // The label mesh is loaded only for selected arches, so a problem with the labels of the other
  // arch does not stop the command.
  if (selected) {
    auto coloured = state.blobs.require(labels->second);
    if (!coloured) return std::unexpected(CommandError::from(coloured.error()));
    if (!(*coloured)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
    const auto& l = *(*coloured)->vertex_labels;
    // The labels are checked against the whole mesh, added base included, and not against n. The
    // span below is then cut to the points in use, which keeps points and labels paired by index.
    if (l.size() != (*mesh)->vertices.size())
      return std::unexpected(messages::labels_mismatch(arch, l.size(), (*mesh)->vertices.size()));
    // The points are changed in place, so this has to come after frame::run, which needs them in
    // scan coordinates.
    for (auto& p : points) p = carry(to_frame, p);
    out.crowns = dx::crowns_of(points, std::span<const uint16_t>(l.data(), std::min(l.size(), points.size())));
  }
  return out;
}

// Cancellation is checked at the start, after each arch and after the computation, before results
// are written.
CommandResult<RunOutput> run_diagnosis(const qv_case::CaseState& state, Which which, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  const auto selected = qva_algo::teeth::arches(which);
  std::map<Arch, ArchData> gathered;  // upper first
  // The map orders its entries by key, so this order does not affect the later loops. It does
  // decide which error is returned when both arches fail: that of the lower one.
  for (Arch arch : {Arch::Lower, Arch::Upper}) {
    const bool sel = std::find(selected.begin(), selected.end(), arch) != selected.end();
    // The arch that was not selected is gathered too, without crowns, so that dx::run can see the
    // measures of both. A read or frame error there still ends the command.
    auto d = arch_data(state, s, arch, sel);
    if (!d) return std::unexpected(d.error());
    if (*d) gathered.emplace(arch, std::move(**d));
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  }
  if (gathered.empty()) return std::unexpected(messages::invalid("aligners-err-no-measured-teeth"));

  std::vector<dx::ArchInput> inputs;
  // The inputs hold pointers into gathered, which must stay in place and unchanged until dx::run
  // has finished.
  for (const auto& [arch, d] : gathered) inputs.push_back({&d.measures, d.crowns ? &*d.crowns : nullptr, arch});
  auto result = dx::run(inputs, dx::Params{which});
  if (!result)
    return std::unexpected(messages::invalid("aligners-err-then-measure", {{"reason", result.error().message()}}));
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  Value out = Value::object();
  for (const auto& [arch, d] : result->arches) {
    const ScanRole role = role_of(arch);
    s.diagnosis.arches[role] = {d.space.available, d.space.required, d.little};
    s.diagnosis.details[role] = {d.largest_space, d.midline_offset, d.catcat_score};
    // Hand values were laid over the previous computed ones, so they are removed once new ones are
    // stored. The copy is kept to list their names under hand_values_reset.
    qva_model::ArchEdits removed;
    if (auto it = s.diagnosis.edits.find(role); it != s.diagnosis.edits.end()) {
      removed = it->second;
      s.diagnosis.edits.erase(it);
    }
    auto report = qv_json::to_value(d);
    if (!report) return std::unexpected(failed(report.error()));
    (*report)["classification"] = classification(d, gathered.at(arch).measures);
    if (!removed.is_empty()) (*report)["hand_values_reset"] = by_hand_keys(removed);
    out[name_of(arch)] = std::move(*report);
  }
  s.diagnosis.bolton_anterior = result->bolton_anterior;
  s.diagnosis.bolton_overall = result->bolton_overall;
  // Computed from s, so it has to follow the writes to the arches, the removal of the edits and
  // the Bolton values above.
  s.diagnosis.complexity_score = dx::edit::complexity_score(s);

  auto opt = [](const std::optional<double>& v) { return v ? Value(*v) : Value(); };
  // The block depends on both scans being in the case, not on the ratios having been computed:
  // with two scans a missing ratio shows as null, with one scan the key is absent.
  if (state.case_.scan(ScanRole::Upper) && state.case_.scan(ScanRole::Lower))
    out["bolton"] = {{"anterior", opt(result->bolton_anterior)},
                     {"anterior_norm", {77.2, 1.65}},
                     {"overall", opt(result->bolton_overall)},
                     {"overall_norm", {91.3, 1.91}}};
  out["complexity_score"] = opt(s.diagnosis.complexity_score);
  static constexpr std::array<std::string_view, 5> kRefs = {"proffit2013", "little1975", "bolton1958",
                                                            "cangialosi2004", "weir2017"};
  out["references"] = qva_algo::evidence::cite(kRefs);

  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

// --- value edits -----------------------------------------------------------------

std::vector<Arch> edited_arch(const AlignersState& s) {
  // Lists the arches that have computed values, whether or not someone has edited them, with the
  // upper one first.
  std::vector<Arch> out;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (s.diagnosis.arches.contains(role_of(a))) out.push_back(a);
  return out;
}

std::vector<std::string> by_hand_keys(const qva_model::ArchEdits& e) {
  std::vector<std::string> out;
  if (e.discrepancy_mm) out.emplace_back("discrepancy");
  if (e.little_index_mm) out.emplace_back("little");
  if (e.midline_offset_mm) out.emplace_back("midline_offset");
  if (e.largest_space_mm) out.emplace_back("largest_space");
  // Sorting puts the names in alphabetical order rather than field order: with all four set,
  // largest_space moves from last to second place.
  std::sort(out.begin(), out.end());
  return out;
}

Value edit_schema() {
  using qv_module_api::schema::Schema;
  Value v = Schema::object()
                .title("EditParams")
                .description("Parameters of `aligners.diagnosis.edit-values`.")
                .property("arch", Schema::ref("Arch")
                                      .nullable()
                                      .description("The arch: upper or lower (default: the only arch with a case\n"
                                                   "analysis).")
                                      .default_value(Value()))
                .property("values",
                          Schema::map(Schema::number().nullable())
                              .description("The values to write (a number, in mm) or to reset to the computed\none "
                                           "(`null`), by name: `discrepancy` (space available minus\nrequired, -30 to "
                                           "30, negative is crowding), `little` (0 to 40),\n`midline_offset` (-10 to "
                                           "10), `largest_space` (0 to 20). The ones not\nnamed stay as they are.")
                              .default_value(Value::object()))
                .additional_properties(false)
                .root();
  // The arch property refers to this definition by name, so it has to be added to the finished
  // schema for the reference to resolve.
  v["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  return v;
}

CommandResult<RunOutput> run_edit(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<EditParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (p->values.empty()) return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-empty"));

  // All names and values are checked before the state is read, so one unknown name or one number
  // out of range rejects the whole request and nothing is applied in part.
  std::vector<std::pair<dx::edit::EditField, std::optional<double>>> kept;
  for (const auto& [name, value] : p->values) {
    const auto field = dx::edit::from_key(name);
    if (!field) return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-field", {{"field", name}}));
    // A null value means a reset to the computed one and skips the range check.
    if (value && !dx::edit::accepts(*field, *value)) {
      const Bounds b = bounds_of(*field);
      return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-range",
                                               {{"field", name},
                                                {"min", qv_base::num_plain(b.min)},
                                                {"max", qv_base::num_plain(b.max)},
                                                {"value", qv_base::num_plain(*value)}}));
    }
    kept.emplace_back(*field, value);
  }

  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  Arch arch = Arch::Upper;
  if (p->arch) {
    arch = *p->arch;
  } else {
    // Without an arch in the parameters the choice must be unambiguous: no diagnosed arch and two
    // diagnosed arches are both errors, each with its own message.
    const auto have = edited_arch(s);
    if (have.empty()) return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-nothing"));
    if (have.size() > 1) return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-arch"));
    arch = have.front();
  }
  const ScanRole role = role_of(arch);
  const auto computed = dx::edit::computed_values(s, role);
  if (!computed)
    return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-first", {{"arch", messages::arch_word(arch)}}));

  // Starting from the stored edits keeps the fields that this request does not name.
  qva_model::ArchEdits edits = s.diagnosis.edits_of(role);
  for (const auto& [field, value] : kept) dx::edit::set_value(edits, *computed, field, value);
  // An arch whose last hand value was reset loses its entry, so the map holds no empty record for
  // it.
  if (edits.is_empty())
    s.diagnosis.edits.erase(role);
  else
    s.diagnosis.edits[role] = edits;
  s.diagnosis.complexity_score = dx::edit::complexity_score(s);
  const auto eff = dx::edit::effective(s, role);
  if (!eff)
    return std::unexpected(messages::invalid("aligners-err-diagnosis-edit-first", {{"arch", messages::arch_word(arch)}}));

  // True as soon as one stage holds a pose for a tooth of this arch. It is only reported; the
  // stages themselves are not altered.
  bool outdated = false;
  for (const auto& st : s.stages)
    for (const auto& [t, _] : st.poses) outdated = outdated || qva_algo::anatomy::arch_of(t) == arch;

  Value out = Value::object();
  out["arch"] = name_of(arch);
  out["by_hand"] = by_hand_keys(edits);
  auto items = qv_json::to_value(eff->items);
  if (!items) return std::unexpected(failed(items.error()));
  out["catcat_items"] = std::move(*items);
  out["catcat_score"] = eff->score;
  out["complexity_score"] = s.diagnosis.complexity_score ? Value(*s.diagnosis.complexity_score) : Value();
  out["computed"] = four((*computed)[0], (*computed)[1], (*computed)[2], (*computed)[3]);
  out["level"] = std::string(qv_json::text_of(eff->level));
  out["little_category"] = std::string(qv_json::text_of(eff->little_category));
  out["staging_outdated"] = outdated;
  out["values"] = four(eff->discrepancy, eff->little, eff->midline_offset, eff->largest_space);

  qv_case::CaseState next = state;
  // The state is moved away here, so whatever the report reads from s has to be read before this
  // line.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::diagnosis
