/*
 * Cuts arch scans into per-tooth vertex labels grown from placed seeds, and edits the stored
 * separation defaults that the cutting falls back on. Parameters arrive as an object or a
 * positional array, become optionals, and are merged over the case settings and validated before
 * any mesh is touched. The segmenting run has three passes: arch frames are computed one after the
 * other, the arches are then segmented in parallel on that prepared data, and the results are
 * written back in arch order. Changes gather in a copy of the module data and a copy of the case,
 * so an error or cancellation returns with the input case as it was.
 */
#include "qva_module/commands/segmentation.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "qva_algo/frame.hpp"
#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "qv_jobs/parallel.hpp"
#include "../arch_shares.hpp"
#include "../keys.hpp"

namespace qva_module::commands::segmentation {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace seg = qva_algo::segmentation;
namespace fr = qva_algo::frame;
using Clock = std::chrono::steady_clock;

// Fixes the order in which invalidated names are reported. A name missing from this table is left
// out of the report, so a new kind of dependent data needs an entry here.
constexpr std::array<std::string_view, 17> kCleared{
    "bite_registered", "seeds",    "missing", "labels", "tooth_frames", "tooth_geometry", "crowns", "gingiva", "diagnosis",
    "bolton",          "complexity", "setup", "stages", "review",       "ramps",          "visits", "study_models"};

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
// The tens digit of the tooth number is its quadrant: 1 and 2 are upper permanent, 5 and 6 upper
// primary. So 13 gives 1 and is upper, 36 gives 3 and is lower. Any other quadrant counts as
// lower.
bool upper_mark(const qva_model::Seed& s) {
  const unsigned q = s.fdi.get() / 10;
  return q == 1 || q == 2 || q == 5 || q == 6;
}
// Compares two yes/no answers, so a seed belongs to exactly one of the two arches.
bool of_arch(const qva_model::Seed& s, Arch a) { return upper_mark(s) == (a == Arch::Upper); }

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Turns null into an empty optional, which lets callers tell "not given" from a given zero. The
// integer form takes unsigned whole numbers, so -1 and 2.5 are refused, while the double form also
// takes a whole number such as 1.
template <class T>
qv_json::Result<std::optional<T>> opt(const Value& v, const char* what) {
  if (v.is_null()) return std::optional<T>{};
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::unexpected(qv_json::invalid_type(v, what));
    return std::optional<T>{v.get<bool>()};
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    if (!v.is_number_unsigned()) return std::unexpected(qv_json::invalid_type(v, what));
    return std::optional<T>{v.get<uint64_t>()};
  } else {
    if (!v.is_number()) return std::unexpected(qv_json::invalid_type(v, what));
    return std::optional<T>{v.get<double>()};
  }
}

// The fields of a parameter record given as an array (in order) or an
// object (by name), null for the ones left out.
template <size_t N>
qv_json::Result<std::array<const Value*, N>> fields_of(const Value& v, const std::array<std::string_view, N>& names,
                                                       std::string_view type) {
  // The result points into `v`, so `v` must outlive it. Entries not reached below stay null
  // pointers until the last loop fills them.
  std::array<const Value*, N> at{};
  // Static because the returned pointers may refer to it after the call has ended.
  static const Value kNull;
  if (v.is_array()) {
    // A shorter array is fine and leaves the trailing fields out; a longer one has values with no
    // field to go to and is refused.
    if (v.size() > N)
      return std::unexpected(qv_json::invalid_length(v.size(), std::string(type) + " with " + std::to_string(N) + " elements"));
    for (size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else if (v.is_object()) {
    // A misspelt name ends here with an error, where the lookup below would just treat the field
    // as left out.
    if (auto e = keys::unknown_key(v, std::span<const std::string_view>(names))) return std::unexpected(*e);
    for (size_t i = 0; i < names.size(); ++i)
      if (auto it = v.find(std::string(names[i])); it != v.end()) at[i] = &*it;
  } else {
    return std::unexpected(qv_json::invalid_type(v, type));
  }
  // After this no entry is a null pointer, so callers dereference without a check and test for
  // JSON null instead.
  for (auto& a : at)
    if (!a) a = &kNull;
  return at;
}

// The separation fields "target_faces", "eta_convex" and "sigma" at `at`.
template <class P>
qv_json::Result<void> read_separation(const Value* const* at, P& p) {
  // Works on any record with these three optional members, which both commands use. The three
  // values are read before the first is stored, so a failure leaves `p` untouched.
  auto tf = opt<uint64_t>(*at[0], "u64 (target_faces)");
  if (!tf) return std::unexpected(tf.error());
  auto eta = opt<double>(*at[1], "f64 (eta_convex)");
  if (!eta) return std::unexpected(eta.error());
  auto sg = opt<double>(*at[2], "f64 (sigma)");
  if (!sg) return std::unexpected(sg.error());
  p.target_faces = *tf, p.eta_convex = *eta, p.sigma = *sg;
  return {};
}

// What one arch needs for the parallel pass. `points` are the vertices of `open` widened to double
// in the same order, so the face indices of `open` are valid for them too.
struct Prepared {
  Arch arch;
  fr::Output frame;
  std::vector<qva_algo::Vec3> points;
  qv_case::MeshPtr open;
};

}  // namespace

// Walks the table and not the input, which also merges duplicates: "labels" cleared for both
// arches comes out once. The returned views refer to the table's literals and stay valid after
// `names` is gone.
std::vector<std::string_view> in_cleared_order(std::span<const std::string_view> names) {
  std::vector<std::string_view> out;
  for (auto n : kCleared)
    if (std::find(names.begin(), names.end(), n) != names.end()) out.push_back(n);
  return out;
}

// Null parameters leave the record at its defaults. In array form the position decides the field:
// ["upper", 20000] sets the arch and the face count and leaves the other three out.
qv_json::Result<AutomaticParams> read_automatic_params(const Value& v) {
  AutomaticParams p;
  if (v.is_null()) return p;
  // The order matters twice: it is the meaning of the array form, and the code below relies on the
  // separation fields being at 1 to 3 and `refine` at 4.
  static constexpr std::array<std::string_view, 5> kNames{"arch", "target_faces", "eta_convex", "sigma", "refine"};
  auto fields = fields_of(v, kNames, "struct AutomaticParams");
  if (!fields) return std::unexpected(fields.error());
  const auto& at = *fields;
  if (!at[0]->is_null()) {
    if (!at[0]->is_string()) return std::unexpected(qv_json::invalid_type(*at[0], "enum Arch"));
    const auto& s = at[0]->get_ref<const std::string&>();
    if (s == "upper") p.arch = Arch::Upper;
    else if (s == "lower") p.arch = Arch::Lower;
    else return std::unexpected(qv_json::unknown_variant(s, {"upper", "lower"}));
  }
  // Passes the address of entry 1, so read_separation sees target_faces, eta_convex and sigma as
  // its entries 0 to 2.
  if (auto ok = read_separation(&at[1], p); !ok) return std::unexpected(ok.error());
  auto rf = opt<bool>(*at[4], "a boolean (refine)");
  if (!rf) return std::unexpected(rf.error());
  p.refine = *rf;
  return p;
}

// The ranges stand in the description text and are not schema limits; run_automatic checks the
// merged values through `validate`.
Value automatic_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "AutomaticParams",
  "description": "Parameters of `aligners.preparation.segmentation.automatic`: a separation\nparameter not given is the one of the case settings.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "arch": {"description": "Arch to segment (`upper` or `lower`); all the arches with a scan and\nseeds when absent.", "anyOf": [{"$ref": "#/$defs/Arch"}, {"type": "null"}], "default": null},
    "target_faces": {"description": "Faces of the simplified scan of the first separation (5000-200000);\ndefault: the case settings.", "type": ["integer", "null"], "format": "uint", "minimum": 0, "default": null},
    "eta_convex": {"description": "Weight of the convex edges in the fold measure (0.01-1); default: the\ncase settings.", "type": ["number", "null"], "format": "double", "default": null},
    "sigma": {"description": "Sharpness of the fold weights (0.1-10); default: the case settings.", "type": ["number", "null"], "format": "double", "default": null},
    "refine": {"description": "Refine the boundaries at full resolution (default true).", "type": ["boolean", "null"], "default": null}
  },
  "$defs": {"Arch": {"type": "string", "enum": ["upper", "lower"]}}
})");
}

// A named arch must have both a scan and seeds, or the command fails. Without a name, arches
// lacking a scan are passed over, those lacking seeds are reported as skipped, and the command
// fails when nothing is left to segment.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_automatic(const qv_case::CaseState& state,
                                                                     const Value& params,
                                                                     const qv_jobs::JobCtx& ctx) {
  loader();
  auto pr = read_automatic_params(params);
  if (!pr) return std::unexpected(CommandError::invalid("parameters: " + pr.error().message()));
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto t0 = Clock::now();
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  // The working copy of the module data. Changes to it reach the new case at set_module near the
  // end.
  AlignersState s = std::move(*data);
  const auto& set = s.settings.segmentation;
  seg::Params sp;
  sp.arch = pr->arch;
  // An explicit 0 counts as given: it does not fall back to the settings but goes on to
  // `validate`.
  sp.target_faces = pr->target_faces.value_or(set.target_faces);
  sp.eta_convex = pr->eta_convex.value_or(set.eta_convex);
  sp.sigma = pr->sigma.value_or(set.sigma);
  sp.refine = pr->refine.value_or(true);
  if (auto ok = sp.validate(); !ok) return std::unexpected(messages::segmentation_params_error(ok.error()));

  auto has_marks = [&](Arch a) { return std::any_of(s.seeds.begin(), s.seeds.end(), [&](auto& m) { return of_arch(m, a); }); };
  std::vector<Arch> arches, skipped;
  if (pr->arch) {
    if (!state.case_.scan(role_of(*pr->arch))) return std::unexpected(messages::no_scan(*pr->arch));
    if (!has_marks(*pr->arch)) return std::unexpected(messages::no_seeds(*pr->arch));
    arches.push_back(*pr->arch);
  } else {
    // Upper before lower, and this order carries through `prepared` to the write-back.
    for (Arch a : {Arch::Upper, Arch::Lower}) {
      if (!state.case_.scan(role_of(a))) continue;
      (has_marks(a) ? arches : skipped).push_back(a);
    }
    if (arches.empty()) return std::unexpected(messages::none_seeded());
  }
  // Looks just at the seeds of arches about to be segmented, so a tooth number refused here does
  // not block the run when it sits in an arch that is left out.
  for (const auto& m : s.seeds)
    for (Arch a : arches)
      if (of_arch(m, a))
        if (auto ok = qva_module::manual::common::permanent(m.fdi.get()); !ok)
          return std::unexpected(std::move(ok.error()));
  // The dereference holds because an arch enters the list after its scan has been found.
  for (Arch a : arches)
    if (auto ok = import::require_settled(*state.case_.scan(role_of(a))); !ok) return std::unexpected(std::move(ok.error()));

  // Done before the parallel pass, so a bad mesh or frame ends the command before any segmentation
  // has started.
  std::vector<Prepared> prepared;
  for (Arch a : arches) {
    const qv_case::Scan* scan = state.case_.scan(role_of(a));
    if (!scan) return std::unexpected(messages::scan_missing(a));
    auto mesh = state.blobs.require(scan->mesh);
    if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
    // The segmentation works on the open part of the stored mesh, which can have fewer vertices
    // than the mesh itself; the labels are padded for that at write-back.
    auto open = open_scan::open_part(s, scan->mesh, *mesh);
    if (!open) return std::unexpected(std::move(open.error()));
    std::vector<qva_algo::Vec3> pts;
    pts.reserve((*open)->vertices.size());
    for (const auto& q : (*open)->vertices) pts.push_back({double(q[0]), double(q[1]), double(q[2])});
    // Takes the full seed list together with the arch, and has to run before `pts` is moved into
    // `prepared`.
    auto f = fr::run_from_seeds({pts, s.seeds, a, s.occlusal_flipped.contains(role_of(a))});
    if (!f) return std::unexpected(messages::frame_error(a, f.error()));
    prepared.push_back({a, *f, std::move(pts), *open});
  }

  // Progress carries on from where the job stands now and does not restart at zero.
  const double lo = ctx.progress().fraction, hi = 1.0;
  qv_case::CaseState next = state;
  std::vector<std::string_view> cleared;
  Value out = Value::object();
  uint64_t total = 0;
  // The arches are segmented side by side; the case is updated afterwards in
  // arch order, so the outcome is that of one arch after the other.
  ArchShares shares(ctx, lo, hi, prepared.size());
  // Outcome of one parallel run. `seconds` covers the segmentation alone; the write-back time is
  // added later.
  struct Segmented {
    seg::SegResult<seg::Output> r;
    double seconds = 0.0;
  };
  // Result i belongs to prepared[i]. The workers read `s`, `sp` and `prepared` without changing
  // them, and that must stay so because they run side by side.
  std::vector<Segmented> runs = qv_jobs::par_map(prepared.size(), 1, [&](size_t i) -> Segmented {
    const Prepared& p = prepared[i];
    // A cancelled worker still returns a value, an error, so the slot is filled and the loop below
    // can report the cancellation.
    if (ctx.is_cancelled()) return {std::unexpected(seg::SegmentationError::cancelled()), 0.0};
    const auto ta = Clock::now();
    // Into the arch frame: rows of the inverse rotation are the frame axes.
    const auto& af = p.frame.arch_frame;
    // With origin (1, 2, 3) and x axis (0, 1, 0), the point (1, 5, 3) gives d = (0, 3, 0) and a
    // first coordinate of 3.
    auto to_arch = [&](const qva_algo::Vec3& q) {
      const qva_algo::Vec3 d{q[0] - af.origin[0], q[1] - af.origin[1], q[2] - af.origin[2]};
      auto dot = [&](const qva_algo::Vec3& e) { return d[0] * e[0] + d[1] * e[1] + d[2] * e[2]; };
      return qva_algo::Vec3{dot(af.x), dot(af.y), dot(af.n)};
    };
    std::vector<qva_algo::Vec3> moved;
    moved.reserve(p.points.size());
    for (const auto& q : p.points) moved.push_back(to_arch(q));
    // The seeds go through the same transform as the vertices; otherwise they would no longer lie
    // on the scan.
    std::vector<qva_model::Seed> marks;
    for (const auto& m : s.seeds)
      if (of_arch(m, p.arch)) marks.push_back({m.fdi, to_arch(m.position)});
    // Ordering by tooth number makes the input independent of the order in which the teeth were
    // marked. Seeds with equal numbers keep their relative order.
    std::stable_sort(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.fdi.get() < b.fdi.get(); });
    std::vector<seg::Tri> faces;
    faces.reserve(p.open->faces.size());
    for (const auto& f : p.open->faces) faces.push_back({f[0], f[1], f[2]});
    seg::Input in{moved, faces, marks, nullptr, p.arch};
    // Indexed by the value of the phase, which must stay within 0 to 4. Phase 3 reports 3/5 = 0.6
    // with the fourth key, so a new phase needs an entry here and a new divisor below.
    static constexpr const char* kSteps[5] = {"aligners-seg-step-simplify", "aligners-seg-step-first",
                                              "aligners-seg-step-transfer", "aligners-seg-step-borders",
                                              "aligners-seg-step-cleanup"};
    auto r = seg::run_with_progress(in, sp, [&](seg::Phase ph) {
      shares.set(i, double(uint8_t(ph)) / 5.0, kSteps[uint8_t(ph)]);
      // Turns false once the job is cancelled, which tells a running segmentation at its next
      // phase.
      return !ctx.is_cancelled();
    });
    return {std::move(r), secs(ta)};
  });
  for (size_t i = 0; i < prepared.size(); ++i) {
    const Prepared& p = prepared[i];
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    const auto ta = Clock::now();
    const qv_case::Scan* scan = state.case_.scan(role_of(p.arch));
    if (!scan) return std::unexpected(messages::scan_missing(p.arch));
    // Labels are attached to the whole stored mesh, not to the open part that was segmented.
    auto stored = state.blobs.require(scan->mesh);
    if (!stored) return std::unexpected(CommandError::from(std::move(stored.error())));
    auto& r = runs[i].r;
    if (!r) {
      // Asked before the error is looked at, so a run stopped by cancellation is reported as
      // cancelled and not as a failed segmentation.
      if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
      return std::unexpected(messages::segmentation_error(p.arch, r.error()));
    }
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    // Comes before this arch's new doubts, labels and run record are stored, so the clearing
    // cannot remove them.
    for (auto nm : s.clear_label_dependents(role_of(p.arch))) cleared.push_back(nm);
    if (auto it = s.numbering_doubts.find(role_of(p.arch)); it != s.numbering_doubts.end() && !it->second.empty())
      s.segmentation_doubts[role_of(p.arch)] = it->second;
    // A copy, because the scan's own mesh stays as it is and the labels live in a separate blob.
    qv_mesh::TriMesh labelled = **stored;
    std::vector<uint16_t> labels = r->labels;
    // Vertices past the open part get label 0: with 1000 segmented vertices and 1200 stored ones,
    // the last 200 are padded. This relies on the open part's vertices coming first in the stored
    // mesh.
    labels.resize(labelled.vertices.size(), 0);
    labelled.vertex_labels = std::move(labels);
    // Face labels taken over from the stored mesh would not match the new vertex labels.
    labelled.face_labels.reset();
    const auto blob = next.blobs.insert(std::move(labelled));
    s.labels[role_of(p.arch)] = blob;
    const double arch_secs = runs[i].seconds + secs(ta);
    // The tooth count is capped at the largest 32-bit value, so the narrowing cast cannot wrap.
    s.segmentation_runs[role_of(p.arch)] = {uint32_t(std::min<uint64_t>(r->teeth, 4294967295u)), arch_secs};
    // Counts the labels as segmented, without the padding, so the numbers add up to `vertices`.
    // Labels 0, 0, 11, 11, 11 give 2 for "0" and 3 for "11".
    std::map<uint16_t, uint64_t> counts;
    for (uint16_t l : r->labels) ++counts[l];
    Value per = Value::object();
    for (const auto& [l, c] : counts) per[std::to_string(l)] = c;
    auto diag = qv_json::to_value(r->diagnostics);
    if (!diag) return std::unexpected(CommandError::failed(diag.error().message()));
    auto src = qv_json::to_value(p.frame.source);
    Value a = Value::object();
    // A source that cannot be written as JSON falls back to "seeds", whereas failing diagnostics
    // end the command.
    a["frame_source"] = src ? *src : Value("seeds");
    a["vertices"] = r->labels.size();
    a["simplified_faces"] = r->simplified_faces.size();
    a["teeth"] = r->teeth;
    a["seconds"] = arch_secs;
    a["vertices_per_label"] = std::move(per);
    a["labels_blob"] = blob.to_hex();
    a["diagnostics"] = std::move(*diag);
    out[name_of(p.arch)] = std::move(a);
    total += r->teeth;
  }
  ctx.set_fraction(float(hi));
  // The difference between the references before and after the new module data is set gives the
  // blobs this run has released, such as replaced label meshes.
  const auto before = state.referenced_blobs();
  // `s` is moved away here and must not be read below.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  const auto after = next.referenced_blobs();
  qva_module::manual::common::Dropped gone;
  for (const auto& b : before)
    if (!after.contains(b)) gone.push_back(b);
  qva_module::manual::common::finish_blobs(next, gone);
  out["teeth"] = total;
  // Has entries only when no arch was named: a scanned arch without seeds is listed with the
  // reason instead of failing the run.
  for (Arch a : skipped)
    out[name_of(a)] = Value{{"segmented", false}, {"reason", messages::no_seeds(a).text}};
  out["seconds"] = secs(t0);
  Value inv = Value::array();
  for (auto nm : in_cleared_order(cleared)) inv.push_back(std::string(nm));
  out["invalidated"] = std::move(inv);
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

// Fields left out stay empty, which run_settings takes as "keep the stored value".
qv_json::Result<SettingsPatch> read_settings_patch(const Value& v) {
  SettingsPatch p;
  if (v.is_null()) return p;
  static constexpr std::array<std::string_view, 3> kNames{"target_faces", "eta_convex", "sigma"};
  auto fields = fields_of(v, kNames, "struct SettingsPatch");
  if (!fields) return std::unexpected(fields.error());
  // There is no arch field in front here, so the separation fields start at entry 0.
  if (auto ok = read_separation(fields->data(), p); !ok) return std::unexpected(ok.error());
  return p;
}

// As in the other schema, the ranges are description text; run_settings checks them on the merged
// values.
Value settings_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "SettingsPatch",
  "description": "Parameters of `aligners.settings.segmentation`: the fields to change.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "target_faces": {"description": "Faces of the simplified scan (5000-200000).", "type": ["integer", "null"], "format": "uint", "minimum": 0, "default": null},
    "eta_convex": {"description": "Weight of the convex edges (0.01-1).", "type": ["number", "null"], "format": "double", "default": null},
    "sigma": {"description": "Sharpness of the fold weights (0.1-10).", "type": ["number", "null"], "format": "double", "default": null}
  }
})");
}

// Stores new defaults and nothing else: no labels are cleared and no arch is segmented again. The
// values count from the next automatic run that does not give its own. An empty patch checks the
// stored values and returns them.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_settings(const qv_case::CaseState& state,
                                                                    const Value& params,
                                                                    const qv_jobs::JobCtx& ctx) {
  loader();
  auto pr = read_settings_patch(params);
  if (!pr) return std::unexpected(CommandError::invalid("parameters: " + pr.error().message()));
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  auto& set = s.settings.segmentation;
  seg::Params sp;
  sp.target_faces = pr->target_faces.value_or(set.target_faces);
  sp.eta_convex = pr->eta_convex.value_or(set.eta_convex);
  sp.sigma = pr->sigma.value_or(set.sigma);
  // The merged values are checked: a stored value out of range is refused too.
  if (auto ok = sp.validate(); !ok) return std::unexpected(messages::segmentation_params_error(ok.error()));
  // Written after the check has passed, so the settings take all three merged values or none.
  set.target_faces = sp.target_faces, set.eta_convex = sp.eta_convex, set.sigma = sp.sigma;
  Value out{{"eta_convex", sp.eta_convex}, {"sigma", sp.sigma}, {"target_faces", sp.target_faces}};
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

// Pairs each command with its schema and run function; the schema's property names must match the
// names its reader accepts.
std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.preparation.segmentation.automatic", "aligners-menu-preparation-segmentation-automatic",
           "aligners-cmd-segmentation-automatic-doc", automatic_schema, run_automatic},
          {"aligners.settings.segmentation", "aligners-cmd-segmentation-settings",
           "aligners-cmd-segmentation-settings-doc", settings_schema, run_settings}};
}

}  // namespace qva_module::commands::segmentation
