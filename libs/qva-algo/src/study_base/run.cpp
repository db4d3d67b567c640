/*
 * Turns one or two labelled arch scans into study models. Input is checked first; two arches that
 * do not face each other closely are run separately and merged by apart. Otherwise a common frame
 * is found and each arch is moved into a working frame where its base lies below z = 0. Protected
 * vertices then give depths and outline points, which set the heights, one shared back plane and
 * the designs, before build_model makes each solid. Warnings gather in one list along the way, and
 * an error at any step ends the run without partial output.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "fmt/format.h"
#include "qv_base/numtext.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "common.hpp"

namespace qva_algo::study_base {
namespace {

using detail::kDeg;

const char* arch_name(anatomy::Arch a) { return a == anatomy::Arch::Upper ? "upper" : "lower"; }

// Sort key of the total order of doubles.
uint64_t total_key(double v) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  // Negative values have all their bits inverted and the others get the top bit set, so unsigned
  // order matches numeric order. -0.0 maps to 0x7FFF... and +0.0 to 0x8000..., which puts them
  // next to each other but still distinct. NaN gets a fixed place too, so the sort keeps a valid
  // ordering.
  return (b >> 63) ? ~b : (b | (uint64_t{1} << 63));
}

// Index of the quarter-unit cell holding v: 1.3 gives floor(5.2) = 5 and -0.1 gives -1. NaN and
// values near the int64 limits are handled before the cast, which would be undefined for them.
int64_t cell4(double v) {
  const double f = std::floor(4.0 * v);
  if (std::isnan(f)) return 0;
  if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Refuses what the geometry cannot take: faces naming missing vertices and
// coordinates that are not finite.
std::optional<StudyBaseError> check_input(const ArchInput& in, const char* name) {
  const auto fail = [](std::string t) { return StudyBaseError::message_of(std::move(t)); };
  if (!in.mesh) return fail(fmt::format("the {} scan is missing", name));
  const auto& m = *in.mesh;
  // Later loops index labels by vertex number, so the two sizes have to agree before anything else
  // reads them.
  if (in.labels.size() != m.vertices.size())
    return fail(fmt::format("the {} labels have {} entries for {} vertices", name, in.labels.size(),
                            m.vertices.size()));
  if (std::none_of(in.labels.begin(), in.labels.end(), [](uint16_t l) { return l != 0; }))
    return fail(fmt::format("the {} scan has no labelled tooth: run the segmentation first", name));
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (uint32_t v : m.faces[f])
      if (v >= m.vertices.size())
        return fail(fmt::format("the {} scan has face {} referring to a vertex out of range", name, f));
  for (size_t i = 0; i < m.vertices.size(); ++i)
    for (float c : m.vertices[i])
      if (!std::isfinite(c)) return fail(fmt::format("the {} scan has vertex {} with a coordinate that is not finite", name, i));
  return std::nullopt;
}

std::vector<Vec3> vertices64(const qv_mesh::TriMesh& m) {
  std::vector<Vec3> out;
  out.reserve(m.vertices.size());
  for (const auto& v : m.vertices) out.push_back({v[0], v[1], v[2]});
  return out;
}

Vec3 unit_or_zero(const Vec3& v) { return normalize(v); }

Vec3 labelled_centroid(const std::vector<Vec3>& pts, std::span<const uint16_t> labels) {
  Vec3 s{};
  size_t n = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    if (labels[i] != 0) s = add(s, pts[i]), ++n;
  return scale(s, 1.0 / static_cast<double>(n == 0 ? 1 : n));
}

}  // namespace

Result<Output> run(const std::optional<ArchInput>& upper, const std::optional<ArchInput>& lower,
                   const Params& params, const Clock& clock) {
  if (auto e = check(params)) return std::unexpected(*e);
  if (params.sulcus_reach_mm > kMaxSulcusReachMm)
    return std::unexpected(StudyBaseError::message_of(fmt::format(
        "sulcus_reach_mm must be at most {}, got {}", qv_base::num_plain(kMaxSulcusReachMm),
        qv_base::num_plain(params.sulcus_reach_mm))));
  if (!upper && !lower) return std::unexpected(StudyBaseError::message_of("no arch to base"));
  struct Present {
    anatomy::Arch arch;
    const ArchInput* input;
    std::vector<Vec3> world;
  };
  std::vector<Present> present;
  if (upper) present.push_back({anatomy::Arch::Upper, &*upper, {}});
  if (lower) present.push_back({anatomy::Arch::Lower, &*lower, {}});
  for (auto& p : present) {
    if (auto e = check_input(*p.input, arch_name(p.arch))) return std::unexpected(*e);
    p.world = vertices64(*p.input->mesh);
  }
  if (present.size() == 2) {
    const Vec3 nu = unit_or_zero(upper->frame.n), nl = unit_or_zero(lower->frame.n);
    const Vec3 cu = labelled_centroid(present[0].world, upper->labels);
    const Vec3 cl = labelled_centroid(present[1].world, lower->labels);
    // The limit is -cos 45°, so the occlusal normals must be more than 135° apart and the labelled
    // centroids less than 20 apart. Normals at 170° with centroids 12 apart count as paired; a NaN
    // fails the comparison and leads to separate runs.
    const bool paired = dot(nu, nl) < -0.7071067811865476 && norm(sub(cu, cl)) < 20.0;
    if (!paired) {
      // Each nested call gets a single arch, so it skips this block and the recursion ends after
      // one level. The upper result goes first because apart takes the lower mesh from its second
      // argument.
      auto first = run(upper, std::nullopt, params, clock);
      if (!first) return first;
      auto second = run(std::nullopt, lower, params, clock);
      if (!second) return second;
      return apart(std::move(*first), std::move(*second));
    }
  }
  std::vector<Warning> warnings;
  if (present.size() == 1) {
    const char* n = arch_name(present[0].arch);
    warn(warnings, "single_arch", n, "only one arch: the back plane and the outline come from it alone");
  }
  std::optional<FrameArch> fu, fl;
  for (const auto& p : present)
    (p.arch == anatomy::Arch::Upper ? fu : fl) = FrameArch{p.world, p.input->labels, p.input->frame};
  const Common common = common_frame(fu, fl, warnings);
  {
    const CommonFrame& f = common.frame;
    // Written as a negated comparison so that a NaN length is refused as well. The length of z is
    // a divisor further down.
    if (!finite3(f.origin) || !finite3(f.x) || !finite3(f.y) || !finite3(f.z) || !(norm(f.z) > 0.5))
      return std::unexpected(StudyBaseError::message_of(
          "the common frame of the study models is not finite: check the arch frames (occlusal normal, incisor "
          "direction) and the scans"));
  }
  // A half turn about the y axis, negating x and z. Being a rotation and not a mirror, it leaves
  // face winding valid, and it lets both arches be built with the same code, base downwards.
  const Mat4 flip = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  std::vector<Prepared> prepared;
  for (const auto& p : present) {
    Prepared pr;
    pr.arch = p.arch;
    pr.input = *p.input;
    const bool up = p.arch == anatomy::Arch::Upper;
    pr.transform = up ? multiply(flip, common.w) : common.w;
    pr.vertices.reserve(p.world.size());
    for (const Vec3& v : p.world) pr.vertices.push_back(affine(pr.transform, v));
    pr.protect = protect(pr.vertices, pr.input.labels, up, params.sulcus_reach_mm);
    for (size_t i = 0; i < pr.vertices.size(); ++i)
      if (pr.protect[i]) pr.depth = std::max(pr.depth, -pr.vertices[i][2]);
    pr.centroids = tooth_centroids(pr.vertices, pr.input.labels);
    std::vector<Vec2> pts;
    // Undoes the x part of the flip for the upper arch, so the outline points of both arches share
    // the common frame.
    for (size_t i = 0; i < pr.vertices.size(); ++i)
      if (pr.protect[i]) pts.push_back({up ? -pr.vertices[i][0] : pr.vertices[i][0], pr.vertices[i][1]});
    std::stable_sort(pts.begin(), pts.end(), [](const Vec2& a, const Vec2& b) {
      const uint64_t ax = total_key(a[0]), bx = total_key(b[0]);
      return ax != bx ? ax < bx : total_key(a[1]) < total_key(b[1]);
    });
    std::set<std::pair<int64_t, int64_t>> seen;
    // Keeps the first point of each quarter-unit cell. (1.30, 2.00) and (1.40, 2.10) both fall in
    // cell (5, 8), so the second is dropped. Sorting beforehand makes the survivor independent of
    // the vertex order in the scan.
    for (const Vec2& q : pts)
      if (seen.insert({cell4(q[0]), cell4(q[1])}).second) pr.points.push_back(q);
    // The count is taken before mirroring because the loop appends to the vector it reads. The
    // mirrored copies make the point set symmetric about x = 0.
    const size_t kept = pr.points.size();
    for (size_t i = 0; i < kept; ++i) pr.points.push_back({-pr.points[i][0], pr.points[i][1]});
    prepared.push_back(std::move(pr));
  }
  std::vector<Vec2> all;
  for (const auto& pr : prepared) all.insert(all.end(), pr.points.begin(), pr.points.end());
  std::vector<Heights> heights;
  const double half = params.total_height_mm / 2.0;
  const double art = params.art_thickness_mm ? *params.art_thickness_mm : params.art_fraction * half;
  const bool abo = params.style == Style::Abo;
  for (const auto& pr : prepared) {
    const char* n = arch_name(pr.arch);
    const double need = pr.depth + params.m_base_mm;
    // In the Abo style the target is half the total height; otherwise it follows the anatomy. With
    // total height 70, depth 33 and m_base_mm 3, Abo starts at 35 but needs 36, so the base moves
    // to 36 and the pair becomes taller than asked.
    double target = abo ? half : params.base_thickness_mm + need;
    if (need > target) {
      warn(warnings, "height_raised", n,
           fmt::format("the {} base plane moved from {:.2f} to {:.2f} mm below the occlusal plane to clear the "
                       "anatomy ({:.2f} mm deep) by {:.2f} mm",
                       n, target, need, pr.depth, params.m_base_mm));
      target = need;
    }
    if (abo && pr.depth > target - art)
      warn(warnings, "art_portion_reached", n,
           fmt::format("the {} anatomy ({:.2f} mm deep) reaches into the art portion (from {:.2f} mm)", n, pr.depth,
                       target - art));
    heights.push_back({target, std::min(abo ? art : params.base_thickness_mm, target)});
  }
  outline::HalfPlane back = outline::HalfPlane::at_angle("back", 0.0, 1.0);
  // Pushes the plane outwards until the points of both arches lie at least back_margin_mm inside
  // it. Using one plane for both is what makes the two backs line up.
  for (const Vec2& q : all) {
    const double c = dot(back.n, q) + params.back_margin_mm;
    if (c > back.c) back.c = c;
  }
  const Prepared& reference = prepared.front();
  std::vector<Designed> designs;
  for (const auto& pr : prepared) designs.push_back(design_outline(pr, back, all, reference, params, warnings));
  Output out;
  Report& rep = out.report;
  for (size_t i = 0; i < prepared.size(); ++i) {
    auto m = build_model(prepared[i], heights[i], designs[i], common, params, warnings, clock);
    if (!m) return std::unexpected(m.error());
    const std::string n = arch_name(prepared[i].arch);
    rep.arches[n] = std::move(m->report);
    (prepared[i].arch == anatomy::Arch::Upper ? out.upper : out.lower) = std::move(m->mesh);
  }
  const CommonFrame& f = common.frame;
  rep.style = params.style;
  rep.frame = f;
  // Moved only after the last build_model call, since that call still appends warnings.
  rep.warnings = std::move(warnings);
  rep.paired = prepared.size() == 2;
  rep.occlusal_plane = {f.origin, scale(f.z, 1.0 / norm(f.z))};
  rep.back_plane = {sub(f.origin, scale(f.y, back.c)), scale(neg(f.y), 1.0 / norm(f.y))};
  const auto u = rep.arches.find("upper"), l = rep.arches.find("lower");
  if (u != rep.arches.end() && l != rep.arches.end()) {
    rep.total_height_mm = u->second.height_mm + l->second.height_mm;
    rep.measured_total_height_mm = u->second.measured_height_mm + l->second.measured_height_mm;
    // Null when build_model left the back wall out for being too short or having no matching
    // faces; the back comparison is then skipped.
    const auto back_of = [](const ArchReport& a) -> const WallMeasure* {
      for (const auto& w : a.walls)
        if (w.name == "back") return &w;
      return nullptr;
    };
    const WallMeasure* bu = back_of(u->second);
    const WallMeasure* bl = back_of(l->second);
    if (bu && bl) {
      const Vec3 &a = bu->normal, &b = bl->normal;
      // Both normals were measured in the common frame, so they compare directly. The clamp keeps
      // a rounded cosine such as 1.0000000000000002 from turning acos into NaN.
      rep.back_coplanarity_deg =
          std::acos(std::clamp(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), -1.0, 1.0)) * kDeg;
      rep.back_offset_mm = std::abs(bu->offset_mm - bl->offset_mm);
    }
  }
  return out;
}

}  // namespace qva_algo::study_base
