// Sampling, model views and the robust point-to-plane tracker.
#include "qv_scanner/tracking/tracking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/icp.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_scanner::tracking {

namespace {

constexpr size_t kPairPiece = 512;

// Zero is how an image marks a pixel without a return; NaN and infinity are refused as well.
bool valid(float z) { return z > 0.0f && std::isfinite(z); }

double dotd(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d subd(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d widen(const Vec3f& v) { return {v[0], v[1], v[2]}; }
bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Converting a float that is out of range is undefined, so the limits are handled first; NaN fails
// the first test and becomes 0.
uint32_t sat_u32(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

// Pieces of at least kPairPiece sample indices, mapped in order and joined.
template <class T, class F>
std::vector<T> collect(size_t n, F&& f) {
  // Rounded up, so 1100 samples make three pieces, the last with 76. Joining them by piece number
  // gives the same order as a serial loop, whatever the number of threads.
  const size_t pieces = (n + kPairPiece - 1) / kPairPiece;
  auto parts = qv_jobs::par_map(pieces, 1, [&](size_t k) {
    std::vector<T> out;
    const size_t b = k * kPairPiece, e = std::min(n, b + kPairPiece);
    for (size_t i = b; i < e; ++i) f(i, out);
    return out;
  });
  std::vector<T> all;
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  all.reserve(total);
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// The platter flags may be fewer than the points or absent altogether; a point without a flag
// counts.
uint64_t FrameSample::counted() const {
  uint64_t on = 0;
  for (size_t i = 0; i < platter.size() && i < points.size(); ++i) on += platter[i] ? 1 : 0;
  return points.size() - on;
}

uint32_t TrackParams::stride(uint64_t valid_px) const {
  const float target = static_cast<float>(std::max<uint64_t>(target_samples, 1));
  // The stride applies to both rows and columns, so the sample count falls with its square, hence
  // the root: 90000 valid pixels and a target of 10000 give 3.
  const float s = std::ceil(std::sqrt(static_cast<float>(valid_px) / target));
  return std::max<uint32_t>(1, sat_u32(s));
}

FrameSample sample_frame(std::span<const float> depth, const CameraIntrinsics& k, const TrackParams& params) {
  FrameSample out;
  const size_t w = k.width;
  if (w == 0) return out;
  // A depth span shorter than the image reduces the rows to those fully present.
  const size_t h = std::min<size_t>(depth.size() / w, k.height);
  const size_t n = w * h;
  uint64_t valid_px = 0;
  for (size_t i = 0; i < n; ++i) valid_px += valid(depth[i]) ? 1 : 0;
  const size_t s = params.stride(valid_px);
  // Samples look two pixels to every side, and with fewer than 4 rows the unsigned subtraction
  // below would wrap around.
  if (h < 5 || w < 5) return out;
  const size_t rows = (h - 2 - 2 + s - 1) / s;  // y = 2, 2 + s, ... < h - 2
  const float slope = params.max_depth_slope;
  auto back = [&](size_t x, size_t y, float z) {
    return Vec3f{(static_cast<float>(x) - k.cx) / k.fx * z, (static_cast<float>(y) - k.cy) / k.fy * z, z};
  };
  using Row = std::pair<std::vector<Vec3f>, std::vector<Vec3f>>;
  auto parts = qv_jobs::par_map(rows, 1, [&](size_t r) {
    Row row;
    const size_t y = 2 + r * s;
    for (size_t x = 2; x < w - 2; x += s) {
      const float z = depth[y * w + x];
      if (!valid(z)) continue;
      // Allowed depth step to a neighbour: the slope times the width that two pixels span at depth
      // z. With z = 200, fx = 952 and a slope of 2 that is about 0.84.
      const float t = 2.0f * slope * z / k.fx;
      const float zl = depth[y * w + x - 2], zr = depth[y * w + x + 2];
      const float zu = depth[(y - 2) * w + x], zd = depth[(y + 2) * w + x];
      bool ok = true;
      // All four neighbours must be present and close in depth, or the normal would bridge a hole
      // or a jump between two surfaces.
      for (float zn : {zl, zr, zu, zd}) ok = ok && valid(zn) && std::fabs(zn - z) <= t;
      if (!ok) continue;
      const Vec3f L = back(x - 2, y, zl), R = back(x + 2, y, zr), U = back(x, y - 2, zu), D = back(x, y + 2, zd);
      const Vec3f p = back(x, y, z);
      Vec3f nv = cross3(sub3(D, U), sub3(R, L));
      const float len = std::sqrt(dot3(nv, nv));
      if (!(len > 0.0f) || !std::isfinite(len)) continue;
      nv = scale3(nv, 1.0f / len);
      // The camera is at the origin, so p is also the viewing direction; a normal pointing along
      // it is flipped to face the camera.
      if (dot3(nv, p) > 0.0f) nv = {-nv[0], -nv[1], -nv[2]};
      row.first.push_back(p);
      row.second.push_back(nv);
    }
    return row;
  });
  // Appended in row order, which keeps the result independent of scheduling and point i paired
  // with normal i.
  for (auto& [p, nn] : parts) {
    out.points.insert(out.points.end(), p.begin(), p.end());
    out.normals.insert(out.normals.end(), nn.begin(), nn.end());
  }
  return out;
}

ModelView ModelView::create(const TsdfVolume& volume, const CameraIntrinsics& full, const Rigid& world_from_camera,
                            const TrackParams& params) {
  ModelView v;
  const uint32_t vw = std::max<uint32_t>(params.view_width, 1);
  // Rounded up, so the reduced view does not exceed the requested width: 640 columns with a
  // view_width of 200 give a factor of 4.
  const uint32_t factor = (full.width + vw - 1) / vw;
  v.intrinsics = full.downscaled(factor);
  auto [verts, norms] = volume.raycast(v.intrinsics, to_mat4(world_from_camera));
  v.vertices = std::move(verts);
  v.normals = std::move(norms);
  v.camera_from_world = inverse_d(to_d(world_from_camera));
  // Kept as a cosine so that partner can compare a plain dot product. A larger permitted angle
  // means a smaller value here.
  v.min_normal_cos = std::cos(static_cast<double>(params.max_normal_deg) * M_PI / 180.0);
  return v;
}

// Finds the model point for a sample by projecting it into the rendered view and reading the pixel
// it lands on, with no nearest-neighbour search. p and m are in world coordinates, and the
// returned normal has unit length.
std::optional<std::pair<Vec3d, Vec3d>> ModelView::partner(const Vec3d& p, const Vec3d& m, double limit) const {
  const Vec3d c = camera_from_world.apply(p);
  // Refuses points behind or at the camera, and NaN, before the division by depth.
  if (!(c[2] > 1e-6)) return std::nullopt;
  const auto& k = intrinsics;
  const double u = std::round(static_cast<double>(k.cx) + static_cast<double>(k.fx) * c[0] / c[2]);
  const double v = std::round(static_cast<double>(k.cy) + static_cast<double>(k.fy) * c[1] / c[2]);
  // Checked while still in double, because casting a negative or huge value to an index is
  // undefined.
  if (!(u >= 0.0) || !(v >= 0.0) || u >= static_cast<double>(k.width) || v >= static_cast<double>(k.height))
    return std::nullopt;
  const size_t idx = static_cast<size_t>(v) * k.width + static_cast<size_t>(u);
  if (idx >= vertices.size() || idx >= normals.size()) return std::nullopt;
  const Vec3f& qf = vertices[idx];
  const Vec3f& nf = normals[idx];
  // A pixel where the view holds no surface has no usable vertex or normal; a zero normal would
  // also make the division below produce NaN.
  if (!finite3(qf) || !finite3(nf) || (nf[0] == 0.0f && nf[1] == 0.0f && nf[2] == 0.0f)) return std::nullopt;
  const Vec3d q = widen(qf);
  Vec3d n = widen(nf);
  const double len = std::sqrt(dotd(n, n));
  n = {n[0] / len, n[1] / len, n[2] / len};
  const Vec3d d = subd(p, q);
  if (!(std::fabs(dotd(n, d)) <= limit)) return std::nullopt;
  // The straight-line distance may exceed the limit by one pixel's width at this depth, since
  // rounding to a pixel can shift the target sideways. At depth 200 with fx = 238 that is 0.84.
  if (!(std::sqrt(dotd(d, d)) <= limit + c[2] / static_cast<double>(k.fx))) return std::nullopt;
  if (!(dotd(n, m) >= min_normal_cos)) return std::nullopt;
  return std::pair{q, n};
}

// Platter samples are paired too but marked as not counted: they help steer the pose in
// track_in_view without entering its score.
std::vector<Pair> ModelView::pairs(const FrameSample& s, const RigidD& pose, double limit) const {
  return collect<Pair>(s.points.size(), [&](size_t i, std::vector<Pair>& out) {
    const Vec3d p = pose.apply(widen(s.points[i]));
    const Vec3d m = pose.rotate(widen(s.normals[i]));
    if (auto hit = partner(p, m, limit)) out.push_back({p, hit->first, hit->second, !s.on_platter(i)});
  });
}

ViewFit ModelView::fit(const FrameSample& s, const RigidD& pose, double limit) const {
  // One residual slot per point, NaN for no partner; summed in order afterwards.
  const size_t n = s.points.size();
  std::vector<double> r(n, std::numeric_limits<double>::quiet_NaN());
  qv_jobs::par_for(n, kPairPiece, [&](size_t i) {
    const Vec3d p = pose.apply(widen(s.points[i]));
    const Vec3d m = pose.rotate(widen(s.normals[i]));
    if (auto hit = partner(p, m, limit)) r[i] = dotd(hit->second, subd(p, hit->first));
  });
  ViewFit f;
  const double d2 = limit * limit;
  double cost = 0.0, sq = 0.0;
  uint64_t counted = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s.on_platter(i)) continue;
    ++counted;
    if (std::isnan(r[i])) {
      // A sample without a partner costs as much as the largest accepted residual, so a pose
      // cannot look better by losing pairs. With a limit of 0.5, three residuals of 0.1 and one
      // miss, the cost is (0.03 + 0.25) / 4 = 0.07.
      cost += d2;
    } else {
      ++f.matched;
      cost += std::min(r[i] * r[i], d2);
      sq += r[i] * r[i];
    }
  }
  // With nothing to count, the cost is the worst possible one, not zero.
  f.cost = counted ? cost / static_cast<double>(counted) : d2;
  f.rms_mm = f.matched ? std::sqrt(sq / static_cast<double>(f.matched)) : std::numeric_limits<double>::infinity();
  return f;
}

// Refines the pose over three distance limits, pairing samples with the model again after each
// step. The view itself stays as it was rendered, so the pairing depends on the prediction being
// close.
TrackResult track_in_view(const ModelView& view, const FrameSample& s, const Rigid& predicted,
                          const TrackParams& params) {
  const RigidD P = to_d(predicted);
  RigidD T = P;
  // Even when min_pairs is smaller, a step is not solved from fewer than 12 pairs.
  const uint64_t floor = std::max<uint64_t>(params.min_pairs, 12);
  TrackResult res;
  uint64_t steps = 0;
  unsigned unconstrained = 0;
  // Gives up with the pose reached so far, an infinite error and ok unset, so a caller has to test
  // ok before using the pose.
  auto early = [&] {
    res.pose = to_f(T);
    res.pairs = 0;
    res.rms_mm = std::numeric_limits<float>::infinity();
    res.iterations = steps;
    res.degenerate = true;
    res.ok = false;
    return res;
  };
  // With no iterations allowed, the prediction goes unchanged to the final scoring.
  if (params.max_iterations > 0) {
    std::vector<Vec3d> src, dst, nrm;
    std::vector<double> wts;
    for (int level = 0; level < 3; ++level) {
      const double sigma = params.max_distance_mm[level];
      for (uint64_t it = 0; it < params.max_iterations; ++it) {
        const auto pairs = view.pairs(s, T, sigma);
        if (pairs.size() < floor) return early();
        src.resize(pairs.size());
        dst.resize(pairs.size());
        nrm.resize(pairs.size());
        wts.resize(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
          const auto& pr = pairs[i];
          src[i] = pr.point;
          dst[i] = pr.target;
          nrm[i] = pr.normal;
          const double r = dotd(pr.normal, subd(pr.target, pr.point)) / sigma;
          // Tukey's biweight: full weight at zero residual, 0.5625 at half of sigma and none from
          // sigma on, so outliers fade out smoothly.
          wts[i] = std::fabs(r) < 1.0 ? (1.0 - r * r) * (1.0 - r * r) : 0.0;
        }
        auto step = qv_geom::icp::point_to_plane_solve(src, dst, nrm, std::span<const double>(wts),
                                                       params.min_eigen_ratio);
        if (!step) return early();
        const RigidD& delta = step->transform;
        // The solved step is in world coordinates, since the source points were already moved by
        // T, and therefore goes on after it.
        T = delta.after(T);
        ++steps;
        res.conditioning = step->conditioning;
        unconstrained = step->degenerate_dirs;
        const double shift = std::sqrt(dotd(delta.translation, delta.translation));
        // Ends this level alone; the next one still runs with its own distance limit.
        if (shift < 1e-4 && qv_geom::icp::rotation_angle(delta) < 1e-5) break;
      }
    }
  }
  // Final scoring over the counted pairs at the finest distance.
  const auto pairs = view.pairs(s, T, params.max_distance_mm[2]);
  uint64_t counted_pairs = 0;
  double sq = 0.0;
  for (const auto& pr : pairs) {
    if (!pr.counted) continue;
    ++counted_pairs;
    const double r = dotd(pr.normal, subd(pr.point, pr.target));
    sq += r * r;
  }
  res.pose = to_f(T);
  res.pairs = counted_pairs;
  res.rms_mm = counted_pairs ? static_cast<float>(std::sqrt(sq / static_cast<double>(counted_pairs)))
                             : std::numeric_limits<float>::infinity();
  res.iterations = steps;
  res.degenerate = unconstrained > 0;
  Vec3d c{0, 0, 0};
  for (const auto& p : s.points) c = {c[0] + p[0], c[1] + p[1], c[2] + p[2]};
  if (!s.points.empty()) {
    const double n = static_cast<double>(s.points.size());
    c = {c[0] / n, c[1] / n, c[2] / n};
  }
  // The correction relative to the prediction, in camera coordinates like the samples.
  const RigidD M = inverse_d(P).after(T);
  // Measured at the samples' centroid because a rotation about a distant point also carries a
  // translation. Turning 1 degree about a centroid 200 away gives a translation of about 3.5
  // although the centroid stays put.
  const Vec3d moved = subd(M.apply(c), c);
  // Weak constraint is reported through degenerate but does not clear ok here. Both the pair count
  // and the fraction leave out platter samples.
  const bool ok = counted_pairs >= params.min_pairs &&
                  static_cast<float>(counted_pairs) >= params.min_paired_fraction * static_cast<float>(s.counted()) &&
                  res.rms_mm <= params.max_rms_mm && std::sqrt(dotd(moved, moved)) <= params.max_shift_mm &&
                  qv_geom::icp::rotation_angle(M) * kDegPerRad <= params.max_rotation_deg;
  res.ok = ok;
  return res;
}

TrackResult track_frame(const TsdfVolume& volume, const FrameSample& s, const CameraIntrinsics& k,
                        const Rigid& predicted, const TrackParams& params) {
  // Raycasts the volume anew on every call; to try several predictions against one view, create it
  // once and call track_in_view.
  const ModelView view = ModelView::create(volume, k, predicted, params);
  return track_in_view(view, s, predicted, params);
}

}  // namespace qv_scanner::tracking
