/*
 * Answers a query about the scan region labelled as one tooth: its vertices and faces, a check of
 * its shape and the margin line around it. run_region collects these from the labels of the
 * tooth's arch and hands the case state back as it came in, so the query edits nothing. The
 * readable message is built by region_message, which strings the issue_text of the findings
 * together. If arch_to_case fails, the result loses its shape check, but the counts and the margin
 * are still reported.
 */
#include "qva_module/manual/region.hpp"

#include <cstdio>

#include "params.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/manual/margin.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::region {

namespace {

using namespace common;
using qv_json::Value;
namespace qr = qva_algo::manual::region;

// Rounds to the given number of decimals: fixed(7.26, 1) gives "7.3". snprintf is bounded by the
// buffer, so a longer text is cut, not overrun.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// An empty list gives an empty string; two issues give "first; second", since the separator goes
// in only once the output holds text.
std::string joined(const std::vector<qr::RegionIssue>& list, Fdi tooth) {
  std::string out;
  for (const auto& i : list) {
    if (!out.empty()) out += "; ";
    out += issue_text(i, tooth);
  }
  return out;
}

}  // namespace

// Picks the text by the type held in the variant. The last branch has no type test: an issue type
// added to the variant lands there unless it gets its own branch, and then compiles only if it has
// count and outline_mm.
std::string issue_text(const qr::RegionIssue& issue, Fdi tooth) {
  using commands::messages::tr;
  const std::string f = std::to_string(tooth.get());
  return std::visit(
      [&](const auto& i) -> std::string {
        using T = std::decay_t<decltype(i)>;
        namespace is = qr::issue;
        if constexpr (std::is_same_v<T, is::NoRegion>) return tr("aligners-region-no-region", {{"fdi", f}});
        else if constexpr (std::is_same_v<T, is::TooSmall>)
          return tr("aligners-region-too-small", {{"fdi", f},
                                                  {"area", fixed(i.area_mm2, 0)},
                                                  {"width", fixed(i.width_mm, 1)},
                                                  {"typical", fixed(i.typical_mm, 1)}});
        else if constexpr (std::is_same_v<T, is::TooLow>) return tr("aligners-region-too-low", {{"height", fixed(i.height_mm, 1)}});
        else if constexpr (std::is_same_v<T, is::TooWide>)
          return tr("aligners-region-too-wide", {{"width", fixed(i.width_mm, 1)}, {"typical", fixed(i.typical_mm, 1)}});
        else if constexpr (std::is_same_v<T, is::Split>)
          return tr("aligners-region-split", {{"parts", std::to_string(i.parts)}, {"share", fixed(i.share_pct, 0)}});
        else if constexpr (std::is_same_v<T, is::OnBorder>) return tr("aligners-region-on-border", {{"share", fixed(i.share_pct, 0)}});
        else if constexpr (std::is_same_v<T, is::TouchesBorder>)
          return tr("aligners-region-touches-border", {{"vertices", std::to_string(i.vertices)}});
        else if constexpr (std::is_same_v<T, is::BigHole>) return tr("aligners-region-big-hole", {{"outline", fixed(i.outline_mm, 1)}});
        else return tr("aligners-region-holes", {{"count", std::to_string(i.count)}, {"outline", fixed(i.outline_mm, 1)}});
      },
      issue);
}

// Errors win: with at least one, the message lists the errors and leaves out measurements and
// warnings. With warnings alone, the summary is built first and passed as a value into the warned
// text, so the measurements stay in it.
std::string region_message(const qr::RegionReport& r, Fdi tooth) {
  using commands::messages::tr;
  const std::string f = std::to_string(tooth.get());
  if (!r.errors.empty()) return tr("aligners-region-refused", {{"fdi", f}, {"issues", joined(r.errors, tooth)}});
  const std::string summary = tr("aligners-region-summary", {{"fdi", f},
                                                             {"vertices", std::to_string(r.vertices)},
                                                             {"area", fixed(r.area_mm2, 0)},
                                                             {"width", fixed(r.width_mm, 1)}});
  if (r.warnings.empty()) return summary;
  return tr("aligners-region-warned", {{"summary", summary}, {"issues", joined(r.warnings, tooth)}});
}

CommandResult<RunOutput> run_region(const qv_case::CaseState& state, bool detail, uint8_t n, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto tooth = fdi_of(n);
  if (!tooth) return std::unexpected(tooth.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  const Arch arch = arch_of_tooth(n);
  auto al = arch_labels(state, *data, arch);
  if (!al) return std::unexpected(al.error());
  // had_labels separates a scan that is not segmented, refused here, from a segmented one where
  // this tooth owns no vertex, which goes on with a count of zero.
  if (!al->had_labels) return std::unexpected(commands::messages::not_segmented(arch));
  const std::vector<qva_algo::Vec3> points = al->vertices();
  const auto& faces = al->mesh->faces;
  Value vids = Value::array(), fids = Value::array();
  size_t nv = 0, nf = 0;
  for (size_t i = 0; i < al->labels.size(); ++i)
    if (al->labels[i] == n) {
      ++nv;
      if (detail) vids.push_back(i);
    }
  for (size_t i = 0; i < faces.size(); ++i) {
    const auto& t = faces[i];
    // A face counts when its three corners carry the label, so corners labelled 11, 11 and 12 add
    // nothing for tooth 11. The size test guards the lookup against a vertex index beyond the
    // labels.
    const auto at = [&](uint32_t v) { return v < al->labels.size() && al->labels[v] == n; };
    if (at(t[0]) && at(t[1]) && at(t[2])) {
      ++nf;
      if (detail) fids.push_back(i);
    }
  }
  auto scan = qva_algo::manual::Scan::make(points, faces);
  if (!scan) return std::unexpected(invalid(scan.error().text));
  Value out = Value::object();
  if (auto m = arch_to_case(*data, arch, points)) {
    const qv_case::Mat4 inv = qva_algo::frame::rigid_inverse(*m);
    std::vector<qva_algo::Vec3> local;
    local.reserve(points.size());
    // Elements 12 to 14 hold the translation, so the matrix is stored column by column: with an
    // identity rotation and inv[12] = 5, a point at x = 2 gets x = 7. The order is kept, so
    // local[i] still belongs to labels[i].
    for (const auto& p : points)
      local.push_back({inv[0] * p[0] + inv[4] * p[1] + inv[8] * p[2] + inv[12],
                       inv[1] * p[0] + inv[5] * p[1] + inv[9] * p[2] + inv[13],
                       inv[2] * p[0] + inv[6] * p[1] + inv[10] * p[2] + inv[14]});
    const qr::RegionReport r = qr::check_region(*scan, al->labels, *tooth, local);
    out["region"] = qr::report_json(r);
    out["region_error"] = Value();
    out["message"] = region_message(r, *tooth);
  } else {
    // The failure is reported inside the result, not returned as an error: region is null,
    // region_error has the reason and the message falls back to the vertex count. The same three
    // keys exist on both paths.
    out["region"] = Value();
    out["region_error"] = m.error().message();
    out["message"] = commands::messages::tr("aligners-region-vertices", {{"fdi", std::to_string(n)}, {"vertices", std::to_string(nv)}});
  }
  const auto line = qva_algo::manual::margin::margin_line(points, faces, al->labels, n);
  const auto polys = line.polylines();
  Value loops = Value::array(), full = Value::array();
  // No polylines at all must not count as closed, hence the start value; after that, one open
  // polyline makes the whole margin open.
  bool closed = !polys.empty();
  for (const auto& pl : polys) {
    closed = closed && pl.closed;
    loops.push_back(Value{{"closed", pl.closed}, {"points", pl.points.size()}});
    if (detail) {
      Value pts = Value::array();
      // Polyline entries are indices into line.points, not into the vertices of the scan.
      for (uint32_t i : pl.points) pts.push_back(Value::array({line.points[i][0], line.points[i][1], line.points[i][2]}));
      full.push_back(Value{{"closed", pl.closed}, {"points", std::move(pts)}});
    }
  }
  Value margin{{"points", line.points.size()},
               {"segments", line.segments.size()},
               {"length_mm", line.length()},
               {"closed", closed},
               {"loops", std::move(loops)}};
  if (detail) margin["polylines"] = std::move(full);
  out["fdi"] = n;
  out["arch"] = english(arch);
  out["vertices"] = nv;
  out["faces"] = nf;
  out["margin"] = std::move(margin);
  if (detail) {
    out["vertex_indices"] = std::move(vids);
    out["face_indices"] = std::move(fids);
  }
  return RunOutput{state, std::move(out)};
}

// detail switches on the three lists that run_region otherwise leaves out: vertex_indices,
// face_indices and the polylines of the margin.
Value region_schema() {
  using params::Schema;
  return Schema::object()
      .title("RegionParams")
      .description("Parameters of the query of the region of one tooth.")
      .property("fdi", params::tooth().description("Tooth number (FDI) (required).").default_value(0))
      .property("detail", Schema::boolean()
                              .description("Also list the vertices and faces of the region (indices into the\n"
                                           "scan) and the points of the margin line (scan coordinates).")
                              .default_value(false))
      .additional_properties(false)
      .root();
}

}  // namespace qva_module::manual::region
