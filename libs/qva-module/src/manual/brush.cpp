/*
 * Edits the tooth labels on the vertices of a scan. run_brush collects target vertices from a
 * list, a stroke or a fill and gives them one label; run_clean removes stray islands and smooths
 * borders through clean_labels. Both compare the labels before and after with changed_teeth, store
 * the new ones, and let mark_dirty note the teeth whose computed data no longer fits. Label 0 is
 * the gingiva and other labels are tooth numbers. Both work on copies of the state, which are
 * returned only when every step has succeeded.
 */
#include "qva_module/manual/brush.hpp"

#include "params.hpp"
#include "qva_algo/manual/clean.hpp"
#include "qva_algo/manual/fill.hpp"
#include "qva_algo/manual/scan.hpp"
#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::brush {

namespace {

using namespace common;
using qv_json::Value;
using qva_algo::Vec3;
namespace qm = qva_algo::manual;

Value teeth_json(const auto& teeth) {
  Value a = Value::array();
  for (Fdi t : teeth) a.push_back(t.get());
  return a;
}

// The fill settings of the crown fill, the same for every caller.
constexpr qm::fill::CrownFillParams kFill{4.0, 0.4, 3.5, 1.5, 0.2, 1.0};

// Dabs of one stroke: thousands of times what a drawn stroke makes.
constexpr size_t kMaxDabs = 50000;

}  // namespace

// Both the old and the new label count: a vertex repainted from 11 to 12 changes the shape of both
// teeth. The result has no duplicates and is in order.
std::set<Fdi> changed_teeth(std::span<const uint16_t> before, std::span<const uint16_t> after) {
  std::set<Fdi> out;
  const size_t n = std::min(before.size(), after.size());
  for (size_t i = 0; i < n; ++i) {
    if (before[i] == after[i]) continue;
    // The bound keeps the cast honest: without it, label 267 would become 11 and report a tooth
    // that was not touched.
    for (uint16_t l : {before[i], after[i]})
      if (l > 0 && l < 256)
        if (auto t = Fdi::try_from(uint8_t(l))) out.insert(*t);
  }
  return out;
}

// Only teeth with a frame or a crown have computed data that can go out of date. Others are left
// out of both the dirty set and the returned list, which run_brush and run_clean report as
// to_rebuild.
std::vector<Fdi> mark_dirty(qva_model::AlignersState& s, const std::set<Fdi>& changed) {
  std::vector<Fdi> out;
  for (Fdi t : changed)
    if (s.tooth_frames.contains(t) || s.crowns.contains(t)) {
      s.dirty.insert(t);
      out.push_back(t);
    }
  return out;
}

CommandResult<RunOutput> run_brush(const qv_case::CaseState& state, const BrushParams& p, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // 0 stands for the gingiva and is no tooth number, so it skips the check. The same goes for
  // only_over below.
  if (p.label != 0)
    if (auto t = fdi_of(p.label); !t) return std::unexpected(t.error());
  if (p.only_over && *p.only_over != 0)
    if (auto t = fdi_of(*p.only_over); !t) return std::unexpected(t.error());
  const double radius = p.radius_mm.value_or(1.0);
  // An infinite or NaN radius is refused along with zero and negative ones; 20 itself is still
  // allowed.
  if (!std::isfinite(radius) || !(radius > 0.0) || radius > 20.0)
    return std::unexpected(invalid("radius_mm must be between 0 and 20 mm"));
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // Dereferencing try_from relies on the label having passed fdi_of above, so this must stay after
  // that check.
  if (p.label != 0 && s.missing.contains(*Fdi::try_from(p.label)))
    return std::unexpected(invalid("tooth " + std::to_string(p.label) + " is marked missing: mark it present first"));
  // A tooth label settles the arch when none is given. Label 0 belongs to either arch, so it gives
  // pick_arch no hint.
  auto arch = pick_arch(state, p.arch, p.label != 0 ? std::optional<uint8_t>(p.label) : std::nullopt);
  if (!arch) return std::unexpected(arch.error());
  auto al = arch_labels(state, s, *arch);
  if (!al) return std::unexpected(al.error());
  // stored counts all the vertices of the scan, base included, and open only those of the surface
  // that carries labels. Indices below open mean the same vertex in both.
  const size_t stored = al->scan->vertices.size(), open = al->mesh->vertices.size();
  for (uint32_t v : p.vertices)
    if (v >= stored)
      return std::unexpected(invalid("a vertex index is out of range (the " + std::string(english(*arch)) + " scan has " +
                                     std::to_string(stored) + " vertices)"));
  const std::vector<Vec3> points = al->vertices();
  auto scan = qm::Scan::make(points, al->mesh->faces);
  if (!scan) return std::unexpected(invalid(scan.error().text));
  for (const auto* q : {p.view_dir ? &*p.view_dir : nullptr, p.centre ? &*p.centre : nullptr})
    if (q)
      if (auto c = point((*q)[0], (*q)[1], (*q)[2]); !c) return std::unexpected(c.error());
  for (const auto& q : p.stroke)
    if (auto c = point(q[0], q[1], q[2]); !c) return std::unexpected(c.error());

  // One flag per open vertex, so the sources form a union and a vertex hit twice is counted once.
  // With 1000 stored and 800 open, index 900 passes the range check above but is left out here,
  // because the base stays gingiva.
  std::vector<uint8_t> target(open, 0);
  for (uint32_t v : p.vertices)
    if (v < open) target[v] = 1;
  // A fill grows from a single vertex. A named one on the base is an error here, unlike in the
  // list above, since there would be nothing to grow from.
  if (p.mode == BrushMode::Fill) {
    uint32_t start = 0;
    if (p.vertex) {
      if (*p.vertex >= stored) return std::unexpected(invalid("vertex " + std::to_string(*p.vertex) + " is out of range"));
      if (*p.vertex >= open)
        return std::unexpected(
            invalid("vertex " + std::to_string(*p.vertex) + " is on the base of the scan, which stays gingiva"));
      start = *p.vertex;
    } else if (p.centre) {
      // nearest can find nothing, for example when there is no vertex to choose from, and then the
      // answer is the same as for a missing start.
      auto n = scan->nearest(*p.centre);
      if (!n) return std::unexpected(invalid("fill needs a vertex (or a centre) to start from"));
      start = *n;
    } else {
      return std::unexpected(invalid("fill needs a vertex (or a centre) to start from"));
    }
    Vec3 up{};
    if (auto m = arch_to_case(s, *arch, points)) {
      // The third column of the matrix is the z axis of the arch in case coordinates. When that
      // frame cannot be found, the direction back towards the viewer serves instead; with neither,
      // the reason from arch_to_case is returned.
      up = {(*m)[8], (*m)[9], (*m)[10]};
    } else if (p.view_dir) {
      up = {-(*p.view_dir)[0], -(*p.view_dir)[1], -(*p.view_dir)[2]};
    } else {
      return std::unexpected(m.error());
    }
    for (uint32_t v : qm::fill::fill_region(*scan, al->labels, start, p.label, up, kFill)) target[v] = 1;
  } else {
    if (p.centre) {
      // centre is the first point of the stroke, so a single dab is just a line of one point.
      std::vector<Vec3> line{*p.centre};
      line.insert(line.end(), p.stroke.begin(), p.stroke.end());
      std::optional<Vec3> view;
      if (p.view_dir) view = *p.view_dir;
      // A dab every half radius: a tiny radius on a long stroke would run
      // for hours.
      if (!(scan->stroke_dabs(line, radius) <= double(kMaxDabs)))
        return std::unexpected(invalid("the stroke would need more than " + std::to_string(kMaxDabs) +
                                       " dabs at this radius_mm: use a larger radius or a shorter stroke"));
      // The callback returns true once the job is cancelled. What stroke then hands back may be
      // incomplete, so cancellation is checked again before any of it is used.
      const auto dabs = scan->stroke(line, radius, view, [&] { return !ctx.check_cancelled(); });
      if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
      for (uint32_t v : dabs) target[v] = 1;
      if (p.vertex) return std::unexpected(invalid("vertex is only used by the fill mode"));
    } else if (!p.stroke.empty()) {
      return std::unexpected(invalid("a stroke needs a centre as its first point"));
    } else if (p.vertex) {
      return std::unexpected(invalid("vertex is only used by the fill mode"));
    }
  }
  size_t targeted = 0;
  for (uint8_t t : target) targeted += t;
  // Erasing or filling nothing is a harmless no-op, but painting nothing means the request was
  // incomplete. A list holding only base vertices ends here too.
  if (p.mode == BrushMode::Paint && targeted == 0)
    return std::unexpected(invalid("nothing to paint: give vertices, or a centre (and radius_mm)"));

  // In erase mode the label is a filter and not the value written: erasing with 11 clears only
  // vertices that are 11 now. An explicit only_over takes precedence over that, and 0 in it means
  // gingiva and not "no filter".
  const uint16_t value = p.mode == BrushMode::Erase ? 0 : p.label;
  std::optional<uint16_t> only;
  if (p.only_over) only = *p.only_over;
  else if (p.mode == BrushMode::Erase && p.label != 0) only = p.label;
  std::vector<uint16_t> next = al->labels;
  size_t changed = 0;
  for (size_t i = 0; i < open; ++i) {
    if (!target[i] || (only && next[i] != *only)) continue;
    // Counts real changes only, so painting 11 over 11 adds nothing. targeted was counted before
    // the only_over filter, so it can be much larger.
    changed += next[i] != value;
    next[i] = value;
  }
  // Has to come before the store below, which moves next away.
  const std::set<Fdi> teeth = changed_teeth(al->labels, next);

  qv_case::CaseState out_state = state;
  Dropped dropped;
  Value blob;
  std::vector<Fdi> rebuild;
  // A scan without labels gets them stored even when nothing changed, so from then on it counts as
  // labelled. Otherwise an unchanged result keeps the old blob, and labels_blob is null in the
  // report.
  if (changed > 0 || !al->had_labels) {
    blob = store_labels(out_state, s, dropped, *arch, *al->scan, std::move(next)).to_hex();
    rebuild = mark_dirty(s, teeth);
  }
  finish(out_state, std::move(s), dropped);
  Value out = Value::object();
  out["arch"] = english(*arch);
  out["label"] = p.label;
  out["mode"] = qv_json::text_of(p.mode);
  out["targeted_vertices"] = targeted;
  out["changed_vertices"] = changed;
  out["changed_teeth"] = teeth_json(teeth);
  out["to_rebuild"] = teeth_json(rebuild);
  out["labels_blob"] = std::move(blob);
  return RunOutput{std::move(out_state), std::move(out)};
}

// Cleans one tooth, one arch or every labelled arch. The arches share s, out_state and dropped, so
// each adds to what the one before stored. An error in the second arch also discards the first,
// because nothing is returned until the end.
CommandResult<RunOutput> run_clean(const qv_case::CaseState& state, const CleanParams& p, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (p.rings > 3) return std::unexpected(invalid("rings must be between 0 and 3"));
  // 0 is treated like an absent fdi and means all the teeth.
  const std::optional<uint8_t> tooth = p.fdi && *p.fdi != 0 ? p.fdi : std::nullopt;
  if (tooth)
    if (auto t = fdi_of(*tooth); !t) return std::unexpected(t.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  std::vector<Arch> arches;
  // A given arch goes through pick_arch together with the tooth. A tooth alone decides its own
  // arch, and with neither, each arch that has both labels and a scan is taken.
  if (p.arch) {
    auto a = pick_arch(state, p.arch, tooth);
    if (!a) return std::unexpected(a.error());
    arches = {*a};
  } else if (tooth) {
    arches = {arch_of_tooth(*tooth)};
  } else {
    for (Arch a : {Arch::Upper, Arch::Lower})
      if (s.labels.contains(role_of(a)) && state.case_.scan(role_of(a))) arches.push_back(a);
    if (arches.empty()) return std::unexpected(commands::messages::none_segmented());
  }
  qv_case::CaseState out_state = state;
  Dropped dropped;
  Value out = Value::object();
  for (Arch a : arches) {
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
    auto al = arch_labels(state, s, a);
    if (!al) return std::unexpected(al.error());
    // Needed for the first two ways of choosing, which do not look at the labels; there, an
    // unlabelled arch is an error and is not skipped.
    if (!al->had_labels) return std::unexpected(commands::messages::not_segmented(a));
    const std::vector<Vec3> points = al->vertices();
    auto scan = qm::Scan::make(points, al->mesh->faces);
    if (!scan) return std::unexpected(invalid(scan.error().text));
    std::vector<qva_model::Seed> marks;
    for (const auto& sd : s.seeds)
      if (arch_of_tooth(sd.fdi.get()) == a) marks.push_back(sd);
    std::map<uint16_t, uint32_t> seeds;
    // The seeds tell clean_labels where each tooth was marked. If their vertices cannot be found,
    // the map stays empty and the cleaning goes on without them.
    if (auto sv = qva_algo::segmentation::seed_vertices(points, marks))
      for (const auto& [t, v] : *sv) seeds[t] = uint32_t(v);
    // The span in only points into this array, so it must live until clean_labels returns. Without
    // a tooth, only stays unset and the 0 is not read.
    const std::array<uint16_t, 1> one{tooth ? uint16_t{*tooth} : uint16_t{0}};
    std::optional<std::span<const uint16_t>> only;
    if (tooth) only = std::span<const uint16_t>(one);
    qm::clean::Cleaned c = qm::clean::clean_labels(al->labels, *scan, only, p.rings, seeds);
    // Reads c.labels before they are moved into the store below; the counts in c remain usable for
    // the report.
    const std::set<Fdi> teeth = changed_teeth(al->labels, c.labels);
    std::vector<Fdi> rebuild;
    // An arch that was already tidy keeps its stored labels, marks no tooth dirty and still
    // appears in the report with zero changes.
    if (c.changed_vertices > 0) {
      store_labels(out_state, s, dropped, a, *al->scan, std::move(c.labels));
      rebuild = mark_dirty(s, teeth);
    }
    out[std::string(english(a))] = Value{{"islands", c.islands},
                                         {"changed_vertices", c.changed_vertices},
                                         {"changed_teeth", teeth_json(teeth)},
                                         {"to_rebuild", teeth_json(rebuild)}};
  }
  finish(out_state, std::move(s), dropped);
  return RunOutput{std::move(out_state), std::move(out)};
}

// Describes the input of run_brush. Optional values default to null and not to 0, because 0 is
// meaningful in several of them: only_over 0 selects the gingiva and vertex 0 is the first vertex.
// The mode names in BrushMode are the texts a caller sends.
Value brush_schema() {
  using params::Schema;
  const auto u32 = Schema::integer<uint32_t>();
  return params::with_arch(
      Schema::object()
          .title("BrushParams")
          .description("Parameters of the label brush. The target is the union of `vertices`, the\n"
                       "dab at `centre` and the stroke through `centre` and `stroke`; `fill`\n"
                       "needs `vertex` (or `centre`, whose nearest vertex is used).")
          .property("arch", params::arch_ref("Arch to paint (`upper` or `lower`); the arch of `label`, else the\n"
                                             "only arch that has a scan."))
          .property("label", params::tooth().description("Tooth number (FDI) to paint, `0` for the gingiva.").default_value(0))
          .property("mode", Schema::ref("BrushMode").description("`paint` (default), `erase` or `fill`.").default_value("paint"))
          .property("vertices", Schema::array(u32).description("Vertex indices of the scan to paint.").default_value(Value::array()))
          .property("centre", params::point3().nullable().description("Centre of a brush dab, in case coordinates (mm).").default_value(Value()))
          .property("radius_mm", Schema::number().nullable().description("Radius of the dab (mm, default 1).").default_value(Value()))
          .property("stroke", Schema::array(params::point3())
                                  .description("More points of a stroke: the brush moves from `centre` through them,\n"
                                               "a dab every half radius.")
                                  .default_value(Value::array()))
          .property("view_dir", params::point3()
                                    .nullable()
                                    .description("Direction the viewer looks along: the surface that looks away from\n"
                                                 "the viewer is not painted. Not given: every vertex in the ball.")
                                    .default_value(Value()))
          .property("vertex", Schema::integer<uint32_t>().nullable().description("Vertex the fill starts from.").default_value(Value()))
          .property("only_over", params::tooth()
                                     .nullable()
                                     .description("Paint only the vertices that have this label now (`0` = only the\n"
                                                  "gingiva).")
                                     .default_value(Value()))
          .additional_properties(false)
          .define("BrushMode",
                  Schema::choice("What the brush does.",
                                 {{"paint", "The target vertices get the label (click of the brush)."},
                                  {"erase", "The target vertices go back to the gingiva; with a label, only those\n"
                                            "that have it (Shift+click)."},
                                  {"fill", "The crown around a vertex, up to its margin, gets the label (Ctrl+click)."}}))
          .root());
}

// Describes the input of run_clean. The range of rings is given only in the text here; run_clean
// itself enforces the upper limit of 3, and the unsigned type excludes negative values.
Value clean_schema() {
  using params::Schema;
  return params::with_arch(
      Schema::object()
          .title("CleanParams")
          .description("Parameters of the clean-up of the labels.")
          .property("arch", params::arch_ref("Arch to clean (`upper` or `lower`); all the segmented arches when\nabsent."))
          .property("fdi", params::tooth().nullable().description("Tooth to clean; all the teeth when absent.").default_value(Value()))
          .property("rings", Schema::integer<uint32_t>().description("Rings of smoothing of the border (0 to 3, default 1).").default_value(1))
          .additional_properties(false)
          .root());
}

}  // namespace qva_module::manual::brush
