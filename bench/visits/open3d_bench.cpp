// Open3D's point-to-plane ICP on the clouds of the visit benchmarks, from
// the same starts: the fine registration stage (15,000 scan points onto
// every expected-model vertex with its normal, 40 iterations, from the
// coarse result) and each tooth's first fit (its crown sample onto the scan
// points in its grown box, 60 iterations, from the identity). Open3D keeps
// pairs within a distance instead of trimming by a quantile; the cap is a
// parameter of the benchmark (hundredths of a millimetre).
#include <benchmark/benchmark.h>

#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include "setup.hpp"

namespace {

using namespace bench_visits;
namespace reg = open3d::pipelines::registration;

open3d::geometry::PointCloud cloud(const std::vector<Vec3>& p, const std::vector<Vec3>* n) {
  open3d::geometry::PointCloud c;
  c.points_.reserve(p.size());
  for (const Vec3& q : p) c.points_.emplace_back(q[0], q[1], q[2]);
  if (n)
    for (const Vec3& q : *n) c.normals_.emplace_back(q[0], q[1], q[2]);
  return c;
}

Eigen::Matrix4d to_eigen(const Mat4& m) { return Eigen::Map<const Eigen::Matrix4d>(m.data()); }
Mat4 from_eigen(const Eigen::Matrix4d& e) {
  Mat4 m{};
  Eigen::Map<Eigen::Matrix4d>(m.data()) = e;
  return m;
}

void BM_Open3dFineIcp(benchmark::State& st) {
  const Setup& s = setup();
  const double cap = static_cast<double>(st.range(0)) / 100.0;
  const auto src = cloud(s.fine_src, nullptr);
  const auto dst = cloud(s.fine_dst, &s.fine_dst_n);
  reg::RegistrationResult r;
  for (auto _ : st) {
    r = reg::RegistrationICP(src, dst, cap, to_eigen(s.coarse), reg::TransformationEstimationPointToPlane(),
                             reg::ICPConvergenceCriteria(1e-6, 1e-6, 40));
    benchmark::DoNotOptimize(r);
  }
  const auto e = registration_error(s, from_eigen(r.transformation_));
  st.counters["err_mm"] = e.first;
  st.counters["err_deg"] = e.second;
  st.counters["rms_mm"] = r.inlier_rmse_;
  st.counters["fitness"] = r.fitness_;
}
BENCHMARK(BM_Open3dFineIcp)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Open3dToothIcp(benchmark::State& st) {
  const Setup& s = setup();
  const double cap = static_cast<double>(st.range(0)) / 100.0;
  std::vector<open3d::geometry::PointCloud> src, dst;
  for (const ToothCloud& c : s.teeth) {
    src.push_back(cloud(c.sample, nullptr));
    dst.push_back(cloud(c.scan, &c.scan_n));
  }
  std::vector<Mat4> fits(s.teeth.size());
  for (auto _ : st) {
    for (size_t k = 0; k < s.teeth.size(); ++k) {
      const auto r = reg::RegistrationICP(src[k], dst[k], cap, Eigen::Matrix4d::Identity(),
                                          reg::TransformationEstimationPointToPlane(),
                                          reg::ICPConvergenceCriteria(1e-6, 1e-6, 60));
      fits[k] = from_eigen(r.transformation_);
    }
    benchmark::DoNotOptimize(fits);
  }
  std::pair<double, double> worst{0, 0};
  for (size_t k = 0; k < s.teeth.size(); ++k) {
    const auto e = tooth_error(s, s.teeth[k], fits[k]);
    worst = {std::max(worst.first, e.first), std::max(worst.second, e.second)};
  }
  st.counters["err_mm"] = worst.first;
  st.counters["err_deg"] = worst.second;
  st.counters["teeth"] = static_cast<double>(s.teeth.size());
}
BENCHMARK(BM_Open3dToothIcp)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
