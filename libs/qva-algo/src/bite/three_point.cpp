/*
 * Three tools around the same arch frames: a starting pose from hand-picked point pairs, a shift
 * that lifts the upper arch out of the lower, and a demo scan cut from two arches already in
 * place. Model vertices are in each arch's local frame, and the frame matrix takes them to shared
 * coordinates. Going from upper to lower therefore means applying the upper frame and then the
 * inverse of the lower one.
 */
#include <algorithm>
#include <cmath>

#include "qva_algo/bite/bite.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {

// Square root of the middle eigenvalue of the unnormalised scatter: near 0
// for picks on a line or on one spot.
double spread(std::span<const Vec3> pts) {
  Vec3 c{0, 0, 0};
  for (const auto& p : pts) c = add(c, p);
  c = scale(c, 1.0 / static_cast<double>(pts.size()));
  Mat3 s{};
  for (const auto& p : pts) {
    const Vec3 d = sub(p, c);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) s[r][k] += d[r] * d[k];
  }
  // Rounding can leave a tiny negative eigenvalue, which would make the root NaN. For picks at
  // (0,0), (30,0) and (15,h) the result is about 0.82 h, so with the limit of 2.0 used below h = 3
  // passes and h = 2 does not.
  return std::sqrt(std::max(eigh(s).values[1], 0.0));
}

}  // namespace

// Points pair up by index. The arch points are given in shared coordinates, and the returned pose
// takes bite points into the arch's local frame.
std::expected<Mat4, std::string> kabsch_init(const Mat4& arch_frame, std::span<const Vec3> arch_points,
                                             std::span<const Vec3> bite_points) {
  if (arch_points.size() != bite_points.size() || arch_points.size() < 3)
    return std::unexpected(std::string("3 pairs of corresponding points are needed (arch and bite)"));
  const std::string aligned =
      "the 3 points are aligned or too close: pick distant points (for example canine, premolar and molar)";
  // Written as a negated >= so that a NaN spread is refused too.
  if (!(spread(bite_points) >= 2.0) || !(spread(arch_points) >= 2.0)) return std::unexpected(aligned);
  const Mat3 rt = transpose(rot_of(arch_frame));
  const Vec3 t = trans_of(arch_frame);
  std::vector<Vec3> local;
  for (const auto& a : arch_points) local.push_back(mul(rt, sub(a, t)));
  std::vector<Vec3> src(bite_points.begin(), bite_points.end());
  auto k = qv_geom::icp::kabsch(src, local, std::nullopt, false);
  if (!k) return std::unexpected(k.error().message());
  return make_rt(from_columns(k->matrix[0], k->matrix[1], k->matrix[2]), k->translation);
}

// Has three outcomes: an error, an empty optional when the arches need no shift, and a correction
// otherwise.
std::expected<std::optional<Correction>, std::string> correct_penetration(const ArchModel& lower,
                                                                          const ArchModel& upper) {
  const auto fc = first_contact(lower, upper);
  if (!fc) return std::unexpected(std::string("the lower arch has no crown"));
  const double d = fc->first;
  if (!(d > 0.021)) return std::optional<Correction>{};
  const Vec3 n = column(lower.frame, 2);
  Correction c;
  // The shift runs along the lower frame's third axis in shared coordinates, so it has to be
  // applied after the upper frame, as in the product below.
  c.transform = translation4(scale(n, d));
  const auto surface = CrownSurface::create(lower.vertices, lower.triangles, lower.labels);
  if (!surface) return std::unexpected(std::string("the lower arch has no crown"));
  auto up = upper.crown_points(std::nullopt);
  const Mat4 m = mul4(rigid_inverse(lower.frame), mul4(c.transform, upper.frame));
  for (auto& p : up.first) p = apply_point(m, p);
  const auto pts = subsample<Vec3>(up.first, sub_idx(up.first.size(), 15000));
  // Measured again after the shift, so the reported depth is what remains and not what was there
  // before.
  const auto [contacts, depth] = penetration(*surface, pts);
  c.opening_mm = d;
  c.penetration_mm = round_to(depth, 1000.0);
  c.contact_points = contacts;
  c.first_contact = fc->second;
  return std::optional<Correction>{c};
}

// Keeps the outward-facing side patches of both arches and returns them as one mesh in the lower
// arch's shared coordinates.
DemoMesh demo_bite_scan(const ArchModel& lower, const ArchModel& upper, bool right) {
  const Mat4& L = lower.frame;
  const Mat4 M = mul4(rigid_inverse(L), upper.frame);
  const auto lp = lower.crown_points(std::nullopt);
  double gx = 0.0, gy = 0.0;
  for (const auto& p : lp.first) {
    gx += p[0];
    gy += p[1];
  }
  const double nlp = static_cast<double>(std::max<size_t>(lp.first.size(), 1));
  gx /= nlp;
  gy /= nlp;
  auto qualifies = [&](uint16_t l) {
    const unsigned q = l / 10, pos = l % 10;
    // The first digit picks the side and the second the tooth: 16 qualifies on the right, while 17
    // and 26 do not.
    const bool side_ok = right ? (q == 1 || q == 4 || q == 5 || q == 8) : (q == 2 || q == 3 || q == 6 || q == 7);
    if (!side_ok) return false;
    if (l >= 10 && l <= 49) return pos >= 3 && pos <= 6;
    if (l >= 50 && l <= 89) return pos >= 3 && pos <= 5;
    return false;
  };
  // Without a qualifying lower tooth the range stays inverted, no triangle passes, and the mesh
  // comes back empty. The range from the lower arch also limits the upper one.
  double ymin = std::numeric_limits<double>::infinity(), ymax = -ymin;
  for (size_t i = 0; i < lower.vertices.size(); ++i)
    if (qualifies(lower.labels[i])) {
      ymin = std::min(ymin, lower.vertices[i][1]);
      ymax = std::max(ymax, lower.vertices[i][1]);
    }
  DemoMesh out;
  for (const auto& [model, to_lower] : {std::pair{&lower, identity4()}, std::pair{&upper, M}}) {
    std::vector<Vec3> v;
    v.reserve(model->vertices.size());
    for (const auto& p : model->vertices) v.push_back(apply_point(to_lower, p));
    // Maps old vertex numbers to new ones, with -1 for those not yet copied. It starts afresh for
    // each arch, so the two patches share no vertices.
    std::vector<int64_t> map(v.size(), -1);
    for (const Tri& t : model->triangles) {
      const Vec3 &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
      const Vec3 K = scale(add(add(a, b), c), 1.0 / 3.0);
      if (!(right ? K[0] > 8.0 : K[0] < -8.0)) continue;
      if (!(ymin <= K[1] && K[1] <= ymax)) continue;
      if (!(std::abs(K[2]) < 7.0)) continue;
      const Vec3 nh = normalize(cross(sub(b, a), sub(c, a)));
      const Vec3 hh = normalize(Vec3{K[0] - gx, K[1] - gy, 0.0});
      // Keeps faces that look away from the arch centre. One that points straight up has no
      // horizontal part, scores 0 and is dropped. The test depends on the winding of the
      // triangles.
      if (!(nh[0] * hh[0] + nh[1] * hh[1] > 0.2)) continue;
      Tri o{};
      for (int k = 0; k < 3; ++k) {
        if (map[t[k]] < 0) {
          map[t[k]] = static_cast<int64_t>(out.vertices.size());
          out.vertices.push_back(apply_point(L, v[t[k]]));
        }
        o[k] = static_cast<uint32_t>(map[t[k]]);
      }
      out.triangles.push_back(o);
    }
  }
  return out;
}

}  // namespace qva_algo::bite
