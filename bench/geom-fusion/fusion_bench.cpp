// Depth fusion, extraction, registration and normal estimation at scanner
// sizes: 800x600 frames at 0.1 mm voxels, 50,000 points against 500,000
// faces, normals of 1,000,000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qv_geom/cloud.hpp"
#include "qv_geom/icp.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/parallel.hpp"

namespace {

using namespace qv_geom;
using qv_mesh::Vec3f;
using tsdf::CameraIntrinsics;
using tsdf::Mat4f;

constexpr double kPi = 3.14159265358979323846;
// The principal point is (800 - 1) / 2 and (600 - 1) / 2, so whole pixel indices are pixel
// centres. At 80 mm the view reaches about 45 mm sideways and 34 mm up and down, enough for the
// whole blob.
const CameraIntrinsics kCam{800, 600, 700.0f, 700.0f, 399.5f, 299.5f};
const Vec3f kCentre{0.0f, 0.0f, 0.0f};

// Undulating sphere of about 20 mm radius: r(theta, phi).
double blob_radius(double th, double ph) { return 20.0 * (1.0 + 0.06 * std::sin(3.0 * th) * std::cos(2.0 * ph)); }

// Camera-to-world pose stored by columns: m[0] to m[2] are the camera axes in world space and m[3]
// is the eye. The view axis z points from the eye to kCentre. The eye must not lie on the vertical
// line through kCentre, where the cross product with (0, 1, 0) is zero and normalising divides by
// zero.
Mat4f look_at(Vec3f eye) {
  auto norm = [](Vec3f v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return Vec3f{v[0] / l, v[1] / l, v[2] / l};
  };
  const Vec3f z = norm({kCentre[0] - eye[0], kCentre[1] - eye[1], kCentre[2] - eye[2]});
  const Vec3f x = norm(qv_mesh::cross({0, 1, 0}, z));
  const Vec3f y = qv_mesh::cross(z, x);
  Mat4f m{};
  for (int a = 0; a < 3; ++a) {
    m[0][a] = x[a];
    m[1][a] = y[a];
    m[2][a] = z[a];
    m[3][a] = eye[a];
  }
  m[3][3] = 1;
  return m;
}

// Depth of the blob: march each pixel ray between the spheres that bound
// it, then bisect the crossing.
std::vector<float> render(const Mat4f& pose) {
  // Pixels whose ray never meets the blob keep the depth 0.
  std::vector<float> d(size_t(kCam.width) * kCam.height, 0.0f);
  // Each task writes the pixels of its own row v, so the rows share the buffer without a lock.
  qv_jobs::par_for(kCam.height, 1, [&](size_t v) {
    for (uint32_t u = 0; u < kCam.width; ++u) {
      const double xn = (u - kCam.cx) / kCam.fx, yn = (double(v) - kCam.cy) / kCam.fy;
      double o[3], dir[3];
      for (int a = 0; a < 3; ++a) {
        o[a] = pose[3][a];
        // The direction is left unnormalised with a camera z component of 1. The ray parameter t
        // is therefore the depth along the optical axis, not the length of the ray, and can be
        // stored directly as the pixel's depth.
        dir[a] = pose[0][a] * xn + pose[1][a] * yn + pose[2][a];
      }
      // Radial distance to the surface along the ray: positive outside the blob, negative inside.
      auto f = [&](double t) {
        const double p[3] = {o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2]};
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return r - blob_radius(std::acos(p[2] / r), std::atan2(p[1], p[0]));
      };
      // Entry into and exit from the bounding sphere of radius 21.3.
      double dd = 0, b = 0, cc = 0;
      for (int a = 0; a < 3; ++a) {
        dd += dir[a] * dir[a];
        b += o[a] * dir[a];
        cc += o[a] * o[a];
      }
      // From |o + t dir|^2 = 21.3^2, with b as half the linear coefficient. The blob reaches at
      // most 20 * 1.06 = 21.2, so the march starts outside it; a ray that misses or just touches
      // the sphere is skipped.
      const double disc = b * b - dd * (cc - 21.3 * 21.3);
      if (disc <= 0) continue;
      const double t0 = (-b - std::sqrt(disc)) / dd, t1 = (-b + std::sqrt(disc)) / dd;
      double prev = f(t0);
      for (double t = t0; t < t1; t += 0.1) {
        const double cur = f(t + 0.1);
        // The first change from outside to inside is the visible surface, hence the break after
        // it. The 24 halvings narrow the 0.1 step to about 6e-9, finer than a float can hold at
        // these depths.
        if (prev > 0 && cur <= 0) {
          double lo = t, hi = t + 0.1;
          for (int it = 0; it < 24; ++it) {
            const double m = 0.5 * (lo + hi);
            (f(m) > 0 ? lo : hi) = m;
          }
          d[size_t(v) * kCam.width + u] = float(0.5 * (lo + hi));
          break;
        }
        prev = cur;
      }
    }
  });
  return d;
}

// The two arrays run in parallel: depth[i] was rendered from poses[i].
struct Frames {
  std::vector<Mat4f> poses;
  std::vector<std::vector<float>> depth;
};

// 20 distinct views along an arc, used five times each: 100 frames.
const Frames& frames() {
  static const Frames f = [] {
    Frames r;
    for (int i = 0; i < 20; ++i) {
      // The azimuth runs from -0.8 to 0.8 rad while the elevation swings within 0.3 rad. The eye
      // stays 80 mm from the centre and clear of the vertical axis that look_at cannot handle; a =
      // 0 would put it at (0, 0, -80).
      const double a = -0.8 + 1.6 * i / 19.0, e = 0.3 * std::sin(3.0 * a);
      const Vec3f eye{float(80.0 * std::sin(a) * std::cos(e)), float(80.0 * std::sin(e)),
                      float(-80.0 * std::cos(a) * std::cos(e))};
      r.poses.push_back(look_at(eye));
      r.depth.push_back(render(r.poses.back()));
    }
    return r;
  }();
  return f;
}

const tsdf::TsdfParams kParams{0.1f, 0.4f, 64.0f};

// Integrates the same 100 frames as the fusion benchmark and hands the volume to the caller. The
// benchmarks that only read a volume keep it in a static, so it is fused once even when the
// library calls them again to settle the iteration count.
std::unique_ptr<tsdf::TsdfVolume> fused() {
  auto vol = std::make_unique<tsdf::TsdfVolume>(kParams);
  const Frames& f = frames();
  for (int i = 0; i < 100; ++i) vol->integrate(f.depth[i % 20], kCam, f.poses[i % 20]);
  return vol;
}

void BM_Integrate100Frames(benchmark::State& state) {
  // Fetched before the loop, since the first call renders all the views.
  const Frames& f = frames();
  size_t blocks = 0;
  for (auto _ : state) {
    // A fresh volume in each iteration makes the run include allocating its blocks; a reused one
    // would already hold them.
    tsdf::TsdfVolume vol(kParams);
    for (int i = 0; i < 100; ++i) vol.integrate(f.depth[i % 20], kCam, f.poses[i % 20]);
    blocks = vol.blocks.size();
    benchmark::DoNotOptimize(vol.blocks.data());
  }
  state.counters["blocks"] = double(blocks);
  // Seconds per frame.
  state.counters["per_frame"] =
      benchmark::Counter(100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Integrate100Frames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExtractMesh(benchmark::State& state) {
  static const auto vol = fused();
  size_t faces = 0;
  for (auto _ : state) {
    auto m = vol->extract_mesh();
    faces = m.faces.size();
    benchmark::DoNotOptimize(m.vertices.data());
  }
  state.counters["faces"] = double(faces);
}
BENCHMARK(BM_ExtractMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractCloud(benchmark::State& state) {
  static const auto vol = fused();
  size_t points = 0;
  for (auto _ : state) {
    auto c = vol->extract_cloud();
    points = c.points.size();
    benchmark::DoNotOptimize(c.points.data());
  }
  state.counters["points"] = double(points);
}
BENCHMARK(BM_ExtractCloud)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Raycast400x300(benchmark::State& state) {
  static const auto vol = fused();
  const CameraIntrinsics k = kCam.downscaled(2);
  for (auto _ : state) {
    // Pose 7 is one of the fused views, so the rays look at a surface that the volume has seen.
    auto maps = vol->raycast(k, frames().poses[7]);
    benchmark::DoNotOptimize(maps.first.data());
  }
}
BENCHMARK(BM_Raycast400x300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DepthWeights800x600(benchmark::State& state) {
  const auto& d = frames().depth[3];
  for (auto _ : state) {
    auto w = tsdf::depth_weights(d, kCam, {2, 3, 4.0f, 75.0f, 200.0f});
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_DepthWeights800x600)->Unit(benchmark::kMillisecond)->UseRealTime();

// Latitude-longitude blob with rings x segments x 2 faces.
qv_mesh::TriMesh blob_mesh(uint32_t rings, uint32_t segs) {
  qv_mesh::TriMesh m;
  auto at = [](double th, double ph) {
    const double r = blob_radius(th, ph);
    return Vec3f{float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)), float(r * std::cos(th))};
  };
  m.vertices.push_back(at(0, 0));
  for (uint32_t i = 1; i <= rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) m.vertices.push_back(at(kPi * i / (rings + 1), 2 * kPi * j / segs));
  const uint32_t south = uint32_t(m.vertices.size());
  m.vertices.push_back(at(kPi, 0));
  // Rings count from 1. The modulo joins the last column to the first: with 500 segments, idx(1,
  // 500) is idx(1, 0), which is 1.
  auto idx = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segs + (j % segs); };
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({0, idx(1, j), idx(1, j + 1)});
  for (uint32_t i = 1; i < rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) {
      m.faces.push_back({idx(i, j), idx(i + 1, j), idx(i + 1, j + 1)});
      m.faces.push_back({idx(i, j), idx(i + 1, j + 1), idx(i, j + 1)});
    }
  // The ring vertices come in the opposite order to the north cap, so these faces point outward
  // too.
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({south, idx(rings, j + 1), idx(rings, j)});
  return m;
}

struct IcpCase {
  icp::IcpTarget target;
  std::vector<icp::Vec3d> source;
};

const IcpCase& icp_case() {
  static const IcpCase c = [] {
    const qv_mesh::TriMesh m = blob_mesh(500, 500);  // 499,000 + 1,000 faces
    IcpCase r{*icp::IcpTarget::create(m), {}};
    // 50,000 vertices moved by 2 degrees about a tilted axis and 0.5 mm.
    const double a = 2.0 * kPi / 180.0, c0 = std::cos(a), s0 = std::sin(a);
    for (size_t i = 0; i < 50000; ++i) {
      // The mesh has 250,002 vertices, which shares no factor with 4999, so the 50,000 picks are
      // all different. Each step moves on by about ten rings, which spreads them over the whole
      // blob.
      const auto& v = m.vertices[(i * 4999) % m.vertices.size()];
      const double x = v[0], y = v[1], z = v[2];
      // The rotation acts in the x-y plane, so z gets only its shift. The translation (0.5, -0.3,
      // 0.2) is about 0.62 mm long.
      r.source.push_back({c0 * x - s0 * y + 0.5, s0 * x + c0 * y - 0.3, z + 0.2});
    }
    return r;
  }();
  return c;
}

void BM_Icp50kOn500kFaces(benchmark::State& state) {
  const IcpCase& c = icp_case();
  icp::IcpOptions o{};
  o.trim = icp::PairTrim::none();
  o.max_iterations = 30;
  // Wide enough for the true pairs: 2 degrees at a radius of 21.2 mm moves a point by at most 0.74
  // mm, and with the shift the total stays below 1.4 mm.
  o.max_pair_distance = 5.0;
  o.rotation_tol = 1e-5;
  o.translation_tol = 1e-4;
  o.min_pairs = 3;
  o.point_to_plane = state.range(0) == 1;
  size_t iters = 0;
  double rms = 0;
  for (auto _ : state) {
    // The result is dereferenced unchecked, so this case has to solve. Input and options do not
    // change between iterations, and the counters report the last one.
    auto r = *icp::icp(c.source, std::nullopt, c.target, o);
    iters = r.iterations;
    rms = r.rms;
  }
  state.counters["iterations"] = double(iters);
  state.counters["rms_mm"] = rms;
}
BENCHMARK(BM_Icp50kOn500kFaces)->Arg(1)->Arg(0)->ArgName("point_to_plane")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IcpTargetBuild500kFaces(benchmark::State& state) {
  const qv_mesh::TriMesh m = blob_mesh(500, 500);
  for (auto _ : state) {
    auto t = icp::IcpTarget::create(m);
    benchmark::DoNotOptimize(t->face_normals.data());
  }
}
BENCHMARK(BM_IcpTargetBuild500kFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

const qv_mesh::PointCloud& million() {
  static const qv_mesh::PointCloud c = [] {
    std::vector<Vec3f> pts;
    // The golden angle, about 2.4 rad. Turning by it from point to point while z falls in equal
    // steps spreads the directions evenly over the sphere, without the crowding of a
    // latitude-longitude grid at the poles.
    const double ga = kPi * (3.0 - std::sqrt(5.0));
    const size_t n = 1000000;
    for (size_t i = 0; i < n; ++i) {
      // The half step keeps z inside (-1, 1), so no point falls on a pole: the first has z =
      // 0.999999. The fmod brings the growing angle back below one turn.
      const double z = 1.0 - 2.0 * (double(i) + 0.5) / double(n), th = std::acos(z), ph = std::fmod(ga * double(i), 2 * kPi);
      const double r = blob_radius(th, ph);
      pts.push_back({float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)), float(r * z)});
    }
    return qv_mesh::PointCloud::from_points(std::move(pts));
  }();
  return c;
}

// Arg 0: propagation orientation; 1: towards a viewpoint (plane fits only).
void BM_EstimateNormals1M(benchmark::State& state) {
  const qv_mesh::PointCloud& base = million();
  const size_t k = size_t(state.range(0));
  const bool view = state.range(1) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    // The normals are written into the cloud itself, so each iteration starts from a fresh copy,
    // made while the timer is paused.
    qv_mesh::PointCloud c = base;
    state.ResumeTiming();
    // The viewpoint at z = 100 lies well outside the blob, whose radius stays within 21.2.
    cloud::estimate_normals(c, k, view ? std::optional<Vec3f>(Vec3f{0, 0, 100}) : std::nullopt);
    benchmark::DoNotOptimize(c.normals->data());
  }
}
BENCHMARK(BM_EstimateNormals1M)
    ->Args({12, 0})
    ->Args({12, 1})
    ->Args({30, 1})
    ->ArgNames({"k", "viewpoint"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_VoxelDownsample1M(benchmark::State& state) {
  const qv_mesh::PointCloud& base = million();
  for (auto _ : state) {
    // The blob has roughly 5,000 mm^2 of surface for its million points, about 0.005 mm^2 each. A
    // 0.2 mm cell that the surface crosses squarely thus gathers about 8 points.
    auto d = cloud::voxel_downsample(base, 0.2f);
    benchmark::DoNotOptimize(d.points.data());
  }
}
BENCHMARK(BM_VoxelDownsample1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
