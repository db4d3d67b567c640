// The same frames through Open3D 0.16: point-to-plane ICP of the same
// sample onto the same model view (its vertices and normals as the target
// cloud; three distances of 6 iterations each, from the same prediction),
// and a scalable TSDF of the same voxel and truncation fed the same depth
// images at the same poses. Open3D pairs by nearest neighbour in a k-d tree
// where the tracker projects; the inputs and outputs are the same.
#include <benchmark/benchmark.h>

#include <open3d/Open3D.h>

#include <cmath>

#include "frames.hpp"
#include "rig_scan.hpp"

namespace {

using namespace bench_tracking;

// The rotation is stored by columns, so element (a, c) comes from cols[c][a]. The translation
// fills the fourth column and the identity supplies the last row 0 0 0 1.
Eigen::Matrix4d to_eigen(const Rigid& r) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) m(a, c) = r.cols[c][a];
  for (int a = 0; a < 3; ++a) m(a, 3) = r.t[a];
  return m;
}

// The model volume is built once and tracked frames are never fused into it, so each iteration
// meets the same model. Sampling, the model view and the conversion to Open3D clouds are timed
// along with the registration.
void BM_Open3dTrackFrame800x600(benchmark::State& state) {
  const auto& f = frames();
  const auto volume = model_volume();
  const auto p = live_params();
  size_t i = 0, runs = 0;
  double err = 0.0;
  namespace reg = open3d::pipelines::registration;
  for (auto _ : state) {
    // Runs through frames 10 to 19 and starts again: i 0 gives 10, i 9 gives 19, i 10 gives 10. As
    // n is at least 10, the pose at n - 1 always exists.
    const size_t n = kFused + (i++ % kTracked);
    const auto s = tracking::sample_frame(f.depth[n], f.k, p);
    const auto view = tracking::ModelView::create(volume, f.k, f.pose[n - 1], p);
    open3d::geometry::PointCloud source, target;
    for (const auto& q : s.points) source.points_.emplace_back(q[0], q[1], q[2]);
    for (size_t j = 0; j < view.vertices.size(); ++j) {
      const auto& v = view.vertices[j];
      const auto& nn = view.normals[j];
      // A pixel without a finite vertex or normal is left out of both arrays together, so points
      // and normals keep matching indices.
      if (!std::isfinite(v[0]) || !std::isfinite(nn[0])) continue;
      target.points_.emplace_back(v[0], v[1], v[2]);
      target.normals_.push_back(Eigen::Vector3d(nn[0], nn[1], nn[2]).normalized());
    }
    // The known pose of the frame before serves as the prediction, the same one the model view was
    // made from.
    Eigen::Matrix4d t = to_eigen(f.pose[n - 1]);
    // Each round starts from the previous result with a smaller pairing distance, 3.0, then 1.2,
    // then 0.5 mm: the wide one catches the motion and the narrow one drops wrong pairs.
    for (float d : p.max_distance_mm) {
      // Six is the upper limit; a round ends sooner once fitness and RMSE both change by less than
      // 1e-6.
      auto r = reg::RegistrationICP(source, target, d, t, reg::TransformationEstimationPointToPlane(),
                                    reg::ICPConvergenceCriteria(1e-6, 1e-6, 6));
      t = r.transformation_;
    }
    ++runs;
    // Compares positions only, so an error in rotation does not show in this counter.
    err += (t.block<3, 1>(0, 3) - to_eigen(f.pose[n]).block<3, 1>(0, 3)).norm();
    benchmark::DoNotOptimize(t.data());
  }
  state.counters["mean_pose_err_mm"] = err / static_cast<double>(runs);
  // The constant 1 is multiplied by the iterations and divided by the time; with one frame per
  // iteration that is frames per second.
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Open3dTrackFrame800x600)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packs the depth into a one-channel float image. The colour is a constant grey of the same size,
// because the volumes here are made with NoColor.
open3d::geometry::RGBDImage rgbd_of(const std::vector<float>& depth, const CameraIntrinsics& k) {
  open3d::geometry::RGBDImage im;
  im.depth_.Prepare(static_cast<int>(k.width), static_cast<int>(k.height), 1, 4);
  im.color_.Prepare(static_cast<int>(k.width), static_cast<int>(k.height), 1, 4);
  auto* d = im.depth_.PointerAs<float>();
  auto* c = im.color_.PointerAs<float>();
  for (size_t j = 0; j < depth.size(); ++j) {
    // Zero is how a pixel without a measurement is handed over, so negative, infinite and NaN
    // depths all become 0.
    d[j] = depth[j] > 0.0f && std::isfinite(depth[j]) ? depth[j] : 0.0f;
    c[j] = 0.5f;
  }
  return im;
}

void BM_Open3dFuseFrame800x600(benchmark::State& state) {
  const auto& f = frames();
  namespace integ = open3d::pipelines::integration;
  const open3d::camera::PinholeCameraIntrinsic intr(static_cast<int>(f.k.width), static_cast<int>(f.k.height), f.k.fx,
                                                     f.k.fy, f.k.cx, f.k.cy);
  std::vector<open3d::geometry::RGBDImage> images;
  for (const auto& d : f.depth) images.push_back(rgbd_of(d, f.k));
  // Read after the images are converted, so that their memory is not counted as the volume's.
  const double before = heap_bytes();
  integ::ScalableTSDFVolume volume(kLiveVolume.voxel_mm, kLiveVolume.trunc_mm, integ::TSDFVolumeColorType::NoColor);
  // Open3D takes the extrinsic as camera_from_world.
  for (size_t i = 0; i < kFused; ++i) volume.Integrate(images[i], intr, to_eigen(f.pose[i]).inverse());
  // Taken before the timed loop, which goes on adding frames, so it covers the first ten only.
  const double grown = heap_bytes() - before;
  size_t i = 0;
  for (auto _ : state) {
    const size_t n = kFused + (i++ % kTracked);
    volume.Integrate(images[n], intr, to_eigen(f.pose[n]).inverse());
  }
  state.counters["heap_10_frames_MiB"] = grown / 1048576.0;
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Open3dFuseFrame800x600)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 24 stops (their cropped, weighted depth as the reconstruction
// prepares it) fused by Open3D's scalable TSDF at 0.1 mm with the same
// truncation, in the same world frame, and its triangle mesh extracted.
void BM_Open3dReconstruct12x2Stops800x600(benchmark::State& state) {
  const auto& scan = bench_tracking::rig_scan();
  namespace integ = open3d::pipelines::integration;
  std::vector<std::pair<open3d::geometry::RGBDImage, qv_scanner::CameraIntrinsics>> images;
  std::vector<Eigen::Matrix4d> extrinsics;
  for (const auto& s : scan.kept.stops) {
    // Preparing happens outside the timed loop. A stop that yields nothing is skipped in both
    // vectors, so an index still pairs an image with its extrinsic.
    auto p = qv_scanner::reconstruct::prepare(s, scan.kept.world_from_fusion, scan.kept.roi_mm);
    if (!p) continue;
    std::vector<float> d = p->depth;
    for (size_t i = 0; i < d.size(); ++i)
      if (!(p->weights[i] > 0.0f)) d[i] = 0.0f;
    images.emplace_back(rgbd_of(d, p->intrinsics), p->intrinsics);
    // The stop's pose leads from camera to fusion frame and the other transform on to the world;
    // the inverse of the two is the extrinsic.
    extrinsics.push_back(to_eigen(scan.kept.world_from_fusion.after(s.pose)).inverse());
  }
  size_t vertices = 0, faces = 0;
  double rms = 0;
  for (auto _ : state) {
    // A new volume each time, so an iteration covers the whole fusion and the extraction of the
    // mesh.
    integ::ScalableTSDFVolume volume(0.1, 0.4, integ::TSDFVolumeColorType::NoColor);
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& k = images[i].second;
      const open3d::camera::PinholeCameraIntrinsic intr(static_cast<int>(k.width), static_cast<int>(k.height), k.fx,
                                                         k.fy, k.cx, k.cy);
      volume.Integrate(images[i].first, intr, extrinsics[i]);
    }
    auto mesh = volume.ExtractTriangleMesh();
    vertices = mesh->vertices_.size();
    faces = mesh->triangles_.size();
    std::vector<qv_mesh::Vec3f> vs;
    for (const auto& v : mesh->vertices_) vs.push_back({float(v[0]), float(v[1]), float(v[2])});
    // Measuring the distance to the model is scoring and not reconstruction, so the clock is
    // stopped for it.
    state.PauseTiming();
    rms = bench_tracking::rms_to_model(scan, vs);
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["rms_to_model_mm"] = rms;
}
BENCHMARK(BM_Open3dReconstruct12x2Stops800x600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
