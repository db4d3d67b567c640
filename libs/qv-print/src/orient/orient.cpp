/*
 * Chooses rotations for printing a part. A base rotation first turns the fitting side upward, and
 * tilted variants of it are then scored and checked for islands that start on fitting surfaces.
 * orient_with() tries a fan of small tilts in order of score and stops at the first with no such
 * start. wide_poses() searches the whole sphere, refines the best directions if needed, and
 * returns several poses that the caller has not tried yet.
 */
#include "qv_print/orient/orient.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>

#include "qv_jobs/parallel.hpp"
#include "qv_print/orient/fitting.hpp"
#include "qv_print/orient/raycast.hpp"
#include "qv_print/orient/score.hpp"
#include "qv_print/support/islands.hpp"

namespace qv_print::orient {

using part::Quat;
using qv_mesh::Vec3f;

// Sums the normals of the fitting faces and returns the rotation that brings the sum to +z. The
// normals are left unscaled, so larger faces weigh more.
part::Quat opening_up(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting) {
  double total = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    const Vec3f n = mesh.face_normal_raw(i);
    const double x = n[0], y = n[1], z = n[2];
    total += std::sqrt(x * x + y * y + z * z);
    if (i < fitting.size() && fitting[i]) {
      sx += x;
      sy += y;
      sz += z;
    }
  }
  const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
  // When the normals nearly cancel, below a thousandth of the total, the sum gives no usable
  // direction and the part stays as it is. An empty mesh ends here too, since both sides are 0.
  if (0.001 * total >= len || !(len > 0.0)) return part::kIdentity;
  const double r = 1.0 / len;
  const float vx = static_cast<float>(sx * r), vy = static_cast<float>(sy * r), vz = static_cast<float>(sz * r);
  const float eps = std::numeric_limits<float>::epsilon();
  const float d = vz;
  if (d > 1.0f - 2.0f * eps) return part::kIdentity;
  // Pointing almost straight down, 1 + d below would be near 0 and the axis would vanish. A half
  // turn about a perpendicular axis is used instead; for (0, 0, -1) that axis is y.
  if (d < -(1.0f - 2.0f * eps)) {
    const float s = std::signbit(vz) ? -1.0f : 1.0f;
    const float k = -1.0f / (s + vz);
    return {vx * vy * k, s + vy * vy * k, -vy, -4.371139e-8f};
  }
  return part::normalized({vy, -vx, 0.0f, 1.0f + d});
}

// Both angles are in radians. The azimuth gives the horizontal axis of the turn, not the direction
// of the lean: azimuth 0 tilts about x.
part::Quat tilt_quat(double tilt, double azimuth) {
  const auto [sh, ch] = sin_cos(tilt / 2.0);
  const auto [sa, ca] = sin_cos(azimuth);
  return {static_cast<float>(ca * sh), static_cast<float>(sa * sh), 0.0f, static_cast<float>(ch)};
}

// Gives the eight directions about s degrees around d, with the tilt kept in 0 to 180 and the
// azimuth in 0 to 360.
std::vector<Dir> neighbours(const Dir& d, double s) {
  std::vector<Dir> out;
  out.reserve(8);
  const double sigma = sin_cos(d.tilt_deg * kDegToRad).first;
  // At the poles the azimuth has no meaning and dividing by sigma would fail, so a ring of eight
  // directions is used.
  if (sigma < 1e-6) {
    const double t = d.tilt_deg < 90.0 ? s : 180.0 - s;
    for (int i = 0; i < 8; ++i) out.push_back({t, static_cast<double>(i) * 45.0});
    return out;
  }
  // Circles of equal tilt shrink towards the poles, so the azimuth step widens: at tilt 30 the
  // sine is 0.5 and a step of 2.5 becomes 5 degrees.
  const double w = s / sigma;
  for (double dt : {-s, 0.0, s})
    for (double da : {-w, 0.0, w}) {
      if (dt == 0.0 && da == 0.0) continue;
      double t = d.tilt_deg + dt, p = d.azimuth_deg + da;
      // Stepping over a pole comes down on the other side: tilt -1 at azimuth 40 becomes tilt 1 at
      // 220.
      if (t < 0.0) {
        t = -t;
        p += 180.0;
      } else if (t > 180.0) {
        t = 360.0 - t;
        p += 180.0;
      }
      double a = std::fmod(p, 360.0);
      if (a < 0.0) a += 360.0;
      out.push_back({t, a});
    }
  return out;
}

// Flags the vertices that touch a fitting face or lie within 0.35 of one. wide_poses() uses them
// to rank poses, not to reject them.
std::vector<bool> near_fitting(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                               const std::vector<bool>& touches) {
  std::vector<uint32_t> faces;
  const size_t nf = std::min(fitting.size(), mesh.faces.size());
  for (size_t i = 0; i < nf; ++i)
    if (fitting[i]) faces.push_back(static_cast<uint32_t>(i));
  const auto bvh = raycast::Bvh::with_faces(mesh, faces);
  const size_t n = std::min(mesh.vertices.size(), touches.size());
  const auto flags = qv_jobs::par_map(n, 1024, [&](size_t v) -> char {
    if (touches[v]) return 1;
    return bvh.nearest(mesh.vertices[v], 0.35f).has_value();
  });
  return std::vector<bool>(flags.begin(), flags.end());
}

part::Orientation pose(const qv_mesh::TriMesh& mesh, const Quat& q, float lift_mm) {
  std::vector<std::array<float, 2>> fp;
  fp.reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) {
    const Vec3f r = part::rotate(q, v);
    fp.push_back({r[0], r[1]});
  }
  const Quat turn = hull::long_side_turn(fp);
  // The turn is multiplied on the left, so it acts after q, on the footprint that q produced.
  return {part::normalized(part::mul(turn, q)), lift_mm};
}

namespace {

// A NaN or non-positive argument gives 0 rings. The size is tested before the cast, because
// converting a float beyond the 32-bit range is undefined. The cap of 90 bounds the work for tiny
// steps.
uint32_t ring_count(float max_tilt, float step) {
  if (!(max_tilt > 0.0f) || !(step > 0.0f)) return 0;
  const float r = std::ceil(max_tilt / step);
  uint32_t n = 0;
  if (!(r > 0.0f)) n = 0;
  else if (r >= 4294967295.0f) n = std::numeric_limits<uint32_t>::max();
  else n = static_cast<uint32_t>(r);
  return std::min<uint32_t>(n, 90);
}

// Gives NaN a fixed place in the order too; with a plain < a NaN score would break the rules that
// sorting relies on.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

}  // namespace

// Lists the directions of tilt_fan() in degrees. A limit of 20 with step 7 gives rings at 7, 14
// and 20, the last one cut to the limit, so 25 directions with the upright one.
std::vector<Dir> tilt_dirs(float max_tilt, float step) {
  std::vector<Dir> out{{0.0, 0.0}};
  const uint32_t R = ring_count(max_tilt, step);
  for (uint32_t w = 1; w <= R; ++w) {
    const double t = static_cast<double>(std::min(static_cast<float>(w) * step, max_tilt));
    for (int k = 0; k < 8; ++k) out.push_back({t, static_cast<double>(k) * 45.0});
  }
  return out;
}

std::vector<part::Quat> tilt_fan(float max_tilt, float step) {
  constexpr double kPi = 3.141592653589793;
  std::vector<Quat> out{part::kIdentity};
  const uint32_t R = ring_count(max_tilt, step);
  for (uint32_t w = 1; w <= R; ++w) {
    const double t = static_cast<double>(std::min(static_cast<float>(w) * step, max_tilt)) * kDegToRad;
    for (int k = 0; k < 8; ++k) out.push_back(tilt_quat(t, static_cast<double>(k) * kPi / 4.0));
  }
  return out;
}

std::vector<Dir> sphere() {
  std::vector<Dir> out;
  out.reserve(1652);
  for (int r = 0; r <= 36; ++r) {
    const double theta = static_cast<double>(r * 180) / 36.0;
    // The number of directions follows the circle's size, which keeps the spacing near 5 degrees:
    // 72 at the equator and 36 at tilt 30. The poles would get 0 and are raised to 1.
    const double v = std::round(sin_cos(theta * kDegToRad).first * 360.0 / 5.0);
    uint32_t n = 0;
    if (v > 0.0) n = v >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
    n = std::max<uint32_t>(n, 1);
    for (uint32_t j = 0; j < n; ++j) out.push_back({theta, (static_cast<double>(j) * 360.0) / static_cast<double>(n)});
  }
  return out;
}

part::Orientation orient_with(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                              const OrientParams& p) {
  if (mesh.faces.empty()) return {part::kIdentity, p.lift_mm};
  const Quat B = opening_up(mesh, fitting);
  const float T = score::down_z(p.overhang_deg);
  const auto fan = tilt_fan(p.max_tilt_deg, p.tilt_step_deg);
  const auto scores = qv_jobs::par_map(fan.size(), 1, [&](size_t i) {
    return score::score(mesh, fitting, part::mul(fan[i], B), T).total;
  });
  std::vector<size_t> rank(fan.size());
  std::iota(rank.begin(), rank.end(), size_t{0});
  // A stable sort keeps fan order on equal scores, so the smaller tilt wins.
  std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return total_less(scores[a], scores[b]); });
  const auto touches = support::islands::vertex_touches(mesh, fitting);
  part::Orientation best;
  uint64_t best_n = 0;
  bool have = false;
  for (size_t c : rank) {
    const Quat r = part::normalized(part::mul(fan[c], B));
    const part::Orientation o = pose(mesh, r, p.lift_mm);
    const uint64_t n = island_starts(oriented_mesh(mesh, o), touches, nullptr, p.layer_um).on_fitting;
    // The slower island check runs only until a pose passes. If none does, the one with the fewest
    // starts is returned, and on equal counts the better score stays.
    if (n == 0) return o;
    if (!have || n < best_n) {
      have = true;
      best = o;
      best_n = n;
    }
  }
  return best;
}

part::Orientation orient(const part::PrintPart& pp, const OrientParams& p) {
  // Flags that came with the part take precedence over detection.
  if (pp.fitting) return orient_with(pp.mesh, *pp.fitting, p);
  return orient_with(pp.mesh, fitting::detect(pp.mesh), p);
}

// Returns at most 16 poses, best first, and none if refinement finds no pose free of starts on
// fitting surfaces. Poses in tried are left out.
std::vector<part::Orientation> wide_poses(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                          const OrientParams& p, const std::vector<part::Orientation>& tried) {
  if (mesh.faces.empty()) return {};
  const Quat B = opening_up(mesh, fitting);
  const auto touches = support::islands::vertex_touches(mesh, fitting);
  const auto near = near_fitting(mesh, fitting, touches);
  std::vector<Dir> dirs = tilt_dirs(p.max_tilt_deg, p.tilt_step_deg);
  const auto sph = sphere();
  dirs.insert(dirs.end(), sph.begin(), sph.end());
  struct Pose {
    Quat r;
    Starts starts;
  };
  auto evaluate = [&](const std::vector<Dir>& batch) {
    return qv_jobs::par_map(batch.size(), 1, [&](size_t i) {
      const Quat r = part::normalized(part::mul(tilt_quat(batch[i].tilt_deg * kDegToRad, batch[i].azimuth_deg * kDegToRad), B));
      const auto placed = oriented_mesh(mesh, {r, p.lift_mm});
      return Pose{r, island_starts(placed, touches, &near, p.layer_um)};
    });
  };
  std::vector<Pose> poses = evaluate(dirs);
  auto any_clean = [&] {
    return std::any_of(poses.begin(), poses.end(), [](const Pose& q) { return q.starts.on_fitting == 0; });
  };
  // Refines only while no pose is clean. Each round takes the four best directions found so far
  // and adds their neighbours, first at 2.5 and then at 1.25 degrees.
  for (double step : {2.5, 1.25}) {
    if (any_clean()) break;
    std::vector<size_t> rank(poses.size());
    std::iota(rank.begin(), rank.end(), size_t{0});
    std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return poses[a].starts < poses[b].starts; });
    std::vector<Dir> batch;
    for (size_t k = 0; k < std::min<size_t>(4, rank.size()); ++k) {
      const auto nb = neighbours(dirs[rank[k]], step);
      batch.insert(batch.end(), nb.begin(), nb.end());
    }
    const auto more = evaluate(batch);
    // dirs and poses must grow together in the same order, since rank indexes both.
    dirs.insert(dirs.end(), batch.begin(), batch.end());
    poses.insert(poses.end(), more.begin(), more.end());
  }
  std::vector<size_t> kept;
  for (size_t i = 0; i < poses.size(); ++i)
    if (poses[i].starts.on_fitting == 0) kept.push_back(i);
  // The footprint turn is worked out only for clean poses. cands keeps the order of kept, so the
  // same i serves both below.
  const auto cands = qv_jobs::par_map(kept.size(), 1, [&](size_t i) { return pose(mesh, poses[kept[i]].r, p.lift_mm); });
  struct Accepted {
    part::Orientation o;
    bool near;
  };
  std::vector<Accepted> acc;
  for (size_t i = 0; i < cands.size(); ++i) {
    const auto& c = cands[i];
    if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
    // Different directions can end in the same pose, such as the upright one in both lists, so
    // repeats are dropped here.
    if (std::any_of(acc.begin(), acc.end(), [&](const Accepted& a) { return a.o == c; })) continue;
    acc.push_back({c, poses[kept[i]].starts.near_fitting > 0});
  }
  const float T = score::down_z(p.overhang_deg);
  const auto scores = qv_jobs::par_map(acc.size(), 1, [&](size_t i) {
    return score::score(mesh, fitting, acc[i].o.rotation, T).total;
  });
  std::vector<size_t> rank(acc.size());
  std::iota(rank.begin(), rank.end(), size_t{0});
  std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) {
    // Poses without starts near the fitting surface come first, whatever their score; the score
    // decides within each of the two classes.
    if (acc[a].near != acc[b].near) return !acc[a].near;
    return total_less(scores[a], scores[b]);
  });
  std::vector<part::Orientation> out;
  for (size_t k = 0; k < std::min<size_t>(16, rank.size()); ++k) out.push_back(acc[rank[k]].o);
  return out;
}

}  // namespace qv_print::orient
