#pragma once
// Rigid registration of a control scan to the expected model of the stage
// the patient wears: arch frames, four flipped starts, a coarse trimmed ICP
// on subsamples, the scan normals' orientation and a fine point-to-plane fit.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/visits/points.hpp"

namespace qva_algo::visits {

struct IcpFit {
  Mat4 transform{};
  double rms_mm = 0.0;  // +inf when no RMS was measured
};

// Trimmed ICP: pairs beyond the `keep` quantile of the distances are
// dropped; point-to-plane with a 60° normal test when both sides carry
// normals, point-to-point otherwise. Never fails.
IcpFit icp(std::span<const Vec3> source, std::optional<std::span<const Vec3>> source_normals, const Target& target,
           const Mat4& init, size_t iterations, double keep);

struct ScanRegistration {
  Mat4 transform{};  // control scan to expected model
  double rms_mm = 0.0;
  int normal_sign = 1;  // makes the scan's normals face like the model's
  bool operator==(const ScanRegistration&) const = default;
};

VisitResult<ScanRegistration> register_scan(const MeshRef& expected, const MeshRef& scan);

struct RegisteredScan {
  std::vector<Vec3> points;   // every scan vertex in plan coordinates
  std::vector<Vec3> normals;  // unit or zero
  bool operator==(const RegisteredScan&) const = default;
};

RegisteredScan registered_scan(const ScanRegistration& reg, const MeshRef& scan);

}  // namespace qva_algo::visits
