#pragma once
// Per-tooth tracking on a registered control scan: each planned tooth is
// refined by a local ICP around its planned position (optionally again on
// the scan points nearer to it than to its neighbours) and measured against
// the plan.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/visits/register.hpp"
#include "qva_model/visit.hpp"

namespace qva_algo::visits {

using qv_case::Fdi;
using qva_model::ToothDeviation;
using qva_model::ToothTracking;

struct ToothInput {
  std::vector<Vec3> points;   // crown surface in the tooth's local frame
  std::vector<Vec3> normals;  // unit, one per point
  Mat4 rest{};                // local frame to model frame at the start (the rest pose)
  Mat4 expected{};            // local frame to model frame at the visit's stage
  Fdi fdi = *Fdi::try_from(11);
  int8_t md_sign = 1;         // +1: local +x points mesially
};

// The working record of a tooth that passed its first fit.
struct Pass {
  std::vector<Vec3> planned;
  std::vector<size_t> scan_idx;
  std::vector<Vec3> sample;
  std::vector<Vec3> sample_normals;
  size_t tooth = 0;
  Mat4 fit{};
  double rms = 0.0;
};

// Teeth that cannot be fitted are absent. `order` gives the neighbours.
std::map<Fdi, ToothTracking> track(std::span<const Vec3> points, std::span<const Vec3> normals,
                                   std::span<const ToothInput> teeth, std::span<const Fdi> order,
                                   const Params& params);
ToothTracking tooth_tracking(const ToothInput& tooth, const Pass& pass, const Params& params);
ToothDeviation tooth_deviation(const Mat4& expected, const Mat4& fit, const Vec3& centroid, int8_t md_sign);

}  // namespace qva_algo::visits
