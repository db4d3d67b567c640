// Open3D's point-to-plane ICP on the clouds of the visit benchmarks, from
// the same starts: the fine registration stage (15,000 scan points onto
// every expected-model vertex with its normal, 40 iterations, from the
// coarse result) and each tooth's first fit (its crown sample onto the scan
// points in its grown box, 60 iterations, from the identity). Open3D keeps
// pairs within a distance instead of trimming by a quantile; the cap is a
// parameter of the benchmark (hundredths of a millimetre).
// BM_Open3dToothIcpSameRule runs Open3D's k-d tree and point-to-plane
// estimation inside the loop of our tooth fit (nearest point without a cap,
// the 60° normal test, the 0.8 quantile trim, the same iterations and stop),
// so that both sides do the same work; its counters give the largest
// differences of the fits and residuals from ours and both iteration sums.
#include <benchmark/benchmark.h>

#include <cmath>
#include <open3d/geometry/KDTreeFlann.h>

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
  const auto fit = [&](size_t k, int iterations) {
    return from_eigen(reg::RegistrationICP(src[k], dst[k], cap, Eigen::Matrix4d::Identity(),
                                           reg::TransformationEstimationPointToPlane(),
                                           reg::ICPConvergenceCriteria(1e-6, 1e-6, iterations))
                          .transformation_);
  };
  for (auto _ : st) {
    for (size_t k = 0; k < s.teeth.size(); ++k) fits[k] = fit(k, 60);
    benchmark::DoNotOptimize(fits);
  }
  std::pair<double, double> worst{0, 0};
  size_t iterations = 0;
  for (size_t k = 0; k < s.teeth.size(); ++k) {
    const auto e = tooth_error(s, s.teeth[k], fits[k]);
    worst = {std::max(worst.first, e.first), std::max(worst.second, e.second)};
    // The iterations it took: the least bound that gives the same transform
    // (to rounding: on several threads Open3D's sums vary in the last bits).
    const auto same = [](const Mat4& a, const Mat4& b) {
      for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-12) return false;
      return true;
    };
    int n = 1;
    while (n < 60 && !same(fit(k, n), fits[k])) ++n;
    iterations += size_t(n);
  }
  st.counters["err_mm"] = worst.first;
  st.counters["err_deg"] = worst.second;
  st.counters["iters"] = static_cast<double>(iterations);
  st.counters["teeth"] = static_cast<double>(s.teeth.size());
}
BENCHMARK(BM_Open3dToothIcp)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop of qva_algo::visits::icp with Open3D's search and solve. With
// `exactly`, the stop test is off and the loop runs `iterations` times.
struct PeerFit {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  double rms = 0.0;
  size_t iterations = 0;
};

PeerFit same_rule_icp(const open3d::geometry::PointCloud& src, const std::vector<Vec3>& src_n,
                      const open3d::geometry::PointCloud& dst, const open3d::geometry::KDTreeFlann& tree,
                      size_t iterations, double keep, bool exactly) {
  constexpr double kMinCos = 0.5000000000000001;
  constexpr size_t kMinPairs = 12;
  constexpr double kRmsTol = 1e-7;
  PeerFit f;
  double prev = std::numeric_limits<double>::infinity();
  open3d::geometry::PointCloud moved = src;
  std::vector<int> idx(1);
  std::vector<double> d2(1);
  std::vector<int> nearest(src.points_.size());
  std::vector<double> dist(src.points_.size());
  std::vector<size_t> cand;
  std::vector<double> cd;
  reg::CorrespondenceSet corres;
  const reg::TransformationEstimationPointToPlane est;
  for (;;) {
    const Eigen::Matrix3d R = f.transform.block<3, 3>(0, 0);
    const Eigen::Vector3d t = f.transform.block<3, 1>(0, 3);
    cand.clear();
    for (size_t i = 0; i < src.points_.size(); ++i) {
      moved.points_[i] = R * src.points_[i] + t;
      nearest[i] = tree.SearchKNN(moved.points_[i], 1, idx, d2) > 0 ? idx[0] : -1;
      if (nearest[i] < 0) continue;
      dist[i] = (moved.points_[i] - dst.points_[size_t(nearest[i])]).norm();
      const Eigen::Vector3d n = R * Eigen::Vector3d(src_n[i][0], src_n[i][1], src_n[i][2]);
      if (dst.normals_[size_t(nearest[i])].dot(n) >= kMinCos) cand.push_back(i);
    }
    if (cand.size() < kMinPairs) return f;
    cd.resize(cand.size());
    for (size_t k = 0; k < cand.size(); ++k) cd[k] = dist[cand[k]];
    const double tau = quantile(cd, keep);
    ++f.iterations;
    corres.clear();
    for (size_t i : cand)
      if (dist[i] <= tau) corres.emplace_back(int(i), nearest[i]);
    if (corres.empty()) return f;
    const double rms = est.ComputeRMSE(moved, dst, corres);
    f.rms = rms;
    f.transform = est.ComputeTransformation(moved, dst, corres) * f.transform;
    if ((!exactly && std::abs(prev - rms) < kRmsTol) || f.iterations >= iterations) return f;
    prev = rms;
  }
}

// Our fit of each tooth and the iterations it took: the least bound that
// gives the same transform as 60.
struct OurFits {
  std::vector<IcpFit> fits;
  std::vector<size_t> iterations;
};

const OurFits& our_fits(const Setup& s) {
  static const OurFits f = [&] {
    OurFits f;
    for (const ToothCloud& c : s.teeth) {
      const Target t = Target::make(c.scan, c.scan_n);
      const auto fit = [&](size_t n) {
        return icp(c.sample, std::span<const Vec3>(c.sample_n), t, identity4(), n, 0.8);
      };
      f.fits.push_back(fit(60));
      size_t n = 1;
      while (n < 60 && fit(n).transform != f.fits.back().transform) ++n;
      f.iterations.push_back(n);
    }
    return f;
  }();
  return f;
}

// Arg 0: the peer stops by the rule; arg 1: each tooth runs exactly as many
// iterations as ours took, so both sides make the same searches and solves.
void BM_Open3dToothIcpSameRule(benchmark::State& st) {
  const Setup& s = setup();
  const OurFits& ours = our_fits(s);
  const bool exactly = st.range(0) == 1;
  std::vector<open3d::geometry::PointCloud> src, dst;
  for (const ToothCloud& c : s.teeth) {
    src.push_back(cloud(c.sample, nullptr));
    dst.push_back(cloud(c.scan, &c.scan_n));
  }
  std::vector<PeerFit> fits(s.teeth.size());
  for (auto _ : st) {
    for (size_t k = 0; k < s.teeth.size(); ++k) {
      // The tree is built inside, as RegistrationICP and our fit do.
      const open3d::geometry::KDTreeFlann tree(dst[k]);
      fits[k] = same_rule_icp(src[k], s.teeth[k].sample_n, dst[k], tree, exactly ? ours.iterations[k] : 60, 0.8,
                              exactly);
    }
    benchmark::DoNotOptimize(fits);
  }
  std::pair<double, double> worst{0, 0};
  double diff_mm = 0, diff_deg = 0, diff_rms = 0;
  size_t peer_iterations = 0, our_iterations = 0;
  for (size_t k = 0; k < s.teeth.size(); ++k) {
    const ToothCloud& c = s.teeth[k];
    const Mat4 peer = from_eigen(fits[k].transform);
    const auto e = tooth_error(s, c, peer);
    worst = {std::max(worst.first, e.first), std::max(worst.second, e.second)};
    const Mat4& our = ours.fits[k].transform;
    diff_mm = std::max(diff_mm, norm(sub(transform_point(peer, c.centroid), transform_point(our, c.centroid))));
    diff_deg = std::max(diff_deg, error_of(mul4(peer, rigid_inverse(our)), {}).second);
    diff_rms = std::max(diff_rms, std::abs(fits[k].rms - ours.fits[k].rms_mm));
    peer_iterations += fits[k].iterations;
    our_iterations += ours.iterations[k];
  }
  st.counters["err_mm"] = worst.first;
  st.counters["err_deg"] = worst.second;
  st.counters["vs_ours_mm"] = diff_mm;
  st.counters["vs_ours_deg"] = diff_deg;
  st.counters["vs_ours_rms"] = diff_rms;
  st.counters["iters"] = static_cast<double>(peer_iterations);
  st.counters["our_iters"] = static_cast<double>(our_iterations);
  st.counters["teeth"] = static_cast<double>(s.teeth.size());
}
BENCHMARK(BM_Open3dToothIcpSameRule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
