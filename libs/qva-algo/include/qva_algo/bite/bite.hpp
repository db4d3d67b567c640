#pragma once
// Bite registration: one or two buccal bite scans (the outer faces of both
// arches in contact) laid first on the lower arch, then, what the lower arch
// does not explain, on the upper arch; the two fits give the relation of
// the arches. Also the three-point bite, the opening of an interpenetrating
// bite and the demonstration bite scan.
//
// Arch data are arch-local (occlusion::ArchModel: x across, y towards the
// incisors, z occlusal); bite scans stay in case coordinates and poses are
// 4x4 rigid transforms from a scan's case coordinates into arch-local ones.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_geom/icp.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/occlusion/occlusion.hpp"

namespace qva_algo::bite {

using occlusion::ArchModel;
using occlusion::Mat4;
using occlusion::Tri;

// --- errors ----------------------------------------------------------------

enum class BiteErrorKind : uint8_t { Message, NoAlignment, TooLittleOverlap, NoMatch, Ambiguous, Rejected, Cancelled };

struct BiteError {
  BiteErrorKind kind = BiteErrorKind::Message;
  std::string text;  // Message, Rejected
  std::string scan;
  std::string arch;
  uint64_t teeth = 0;
  uint64_t min_teeth = 0;
  double a = 0.0;  // area, tooth fit or distance apart
  double b = 0.0;  // least area or its limit
  double c = 0.0;  // tooth jump
  double d = 0.0;  // its limit

  static BiteError of(BiteErrorKind k) {
    BiteError e;
    e.kind = k;
    return e;
  }
  static BiteError message_of(std::string text) {
    BiteError e;
    e.text = std::move(text);
    return e;
  }
  std::string message() const;
  bool operator==(const BiteError&) const = default;
};

// --- surfaces, arch and scan -------------------------------------------------

struct Nearest {
  Vec3 point;
  uint32_t face = 0;
  double distance = 0.0;
};

struct Surface {
  std::vector<Tri> faces;  // rewound when the orientation is negative
  qv_geom::icp::IcpTarget target;

  static std::optional<Surface> create(std::span<const Vec3> vertices, std::span<const Tri> faces, double orientation);
  std::optional<Nearest> nearest(const Vec3& p, double max_distance) const;
};

struct Anchor {
  Vec3 point;    // buccal extreme of the teeth
  Vec3 tangent;  // along the arch towards the back teeth
  Vec3 normal;   // out of the arch
  uint8_t side = 0;  // 1 right, 0 left
};

struct BiteArch {
  ArchModel model;
  std::vector<uint32_t> crown;
  Surface crown_surface;
  std::vector<bool> margin;  // per crown_surface face: touches the tooth-gum border
  Surface widened_surface;
  Surface full_surface;
  double orientation = 1.0;

  static std::expected<BiteArch, std::string> create(ArchModel model);
  Vec3 front() const;
  // side: 0 left, 1 right, 2 both (right first); anything else none.
  std::vector<Anchor> anchors(uint8_t side) const;
};

struct BiteScan {
  std::string name;
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  std::vector<double> weights;
  double area = 0.0;

  // Refuses a mesh without faces, one under 5 mm across and a face that
  // names a vertex beyond the list.
  static std::expected<BiteScan, std::string> create(std::string name, std::span<const Vec3> vertices,
                                                     std::span<const Tri> faces);
  static BiteScan from_parts(std::string name, std::vector<Vec3> points, std::vector<Vec3> normals,
                             std::vector<double> weights);
};

uint8_t index(uint16_t label);
// Interpolated quantile (q in 0..1) of an ascending copy; NaN for none.
double quantile(std::vector<double> v, double q);
double median(std::vector<double> v);
std::vector<Vec3> signed_by(std::span<const Vec3> v, double factor);
double inlier();

// --- hypotheses --------------------------------------------------------------

struct BiteFrame {
  Vec3 origin{};
  Vec3 axis{};
  Vec3 normal{};
};

struct Hypothesis {
  Mat4 pose;
  double sign = 1.0;
};

struct Eigen3 {
  std::array<double, 3> values;  // ascending
  std::array<Vec3, 3> vectors;
};
Eigen3 eigh(const Mat3& m);
BiteFrame bite_frame(const BiteScan& scan);
std::vector<Hypothesis> hypotheses_free(const BiteArch& arch, const BiteScan& scan, bool wide);
std::vector<Hypothesis> hypotheses_prior(const BiteArch& arch, const BiteScan& scan, const Mat4& reference,
                                         uint8_t side);
std::vector<Hypothesis> hypotheses_full(const BiteArch& arch, const BiteScan& scan);

// --- records -----------------------------------------------------------------

struct FitMetrics {
  double area_mm2 = 0.0;
  std::map<uint16_t, double> teeth;
  uint64_t n_teeth = 0;
  double rms_mm = 0.0;
  std::optional<double> p95_mm;
  double coherence = 0.0;
  double bite_fraction = 0.0;
  double icp_overlap = 0.0;
  double facing_mm2 = 0.0;
  std::map<uint16_t, double> tooth_median_mm;
  std::map<uint16_t, double> tooth_offset_mm;
  double tooth_fit_mm = 0.0;
  std::optional<double> tooth_jump_mm;
  bool operator==(const FitMetrics&) const = default;
};

struct ScanReport {
  std::string scan;
  std::optional<std::string> side;
  FitMetrics lower;
  FitMetrics upper;
  bool operator==(const ScanReport&) const = default;
};

struct IgnoredScan {
  std::string scan;
  std::string why;
  bool operator==(const IgnoredScan&) const = default;
};

struct Registration {
  std::vector<ScanReport> scans;
  std::optional<double> agreement_mm;
  double penetration_mm = 0.0;
  uint64_t contact_points = 0;
  double opening_at_contact_mm = 0.0;
  double facing = 0.0;
  std::string verdict = "good";
  std::vector<std::string> reasons;
  std::vector<IgnoredScan> ignored;
  // Not written: per input scan its lower placement in case coordinates
  // (identity when not accepted), the move of the upper arch in case
  // coordinates, and upper arch-local to lower arch-local.
  std::vector<Mat4> scan_poses;
  Mat4 upper_move = occlusion::identity4();
  Mat4 relation = occlusion::identity4();
  bool operator==(const Registration&) const = default;
};

struct Correction {
  double opening_mm = 0.0;
  double penetration_mm = 0.0;
  uint64_t contact_points = 0;
  occlusion::ToothPair first_contact{};
  Mat4 transform = occlusion::identity4();  // not written
  bool operator==(const Correction&) const = default;
};

// --- scoring, refinement, metrics --------------------------------------------

struct Refinement {
  Mat4 pose;
  std::optional<double> overlap;
};

struct Candidate {
  Mat4 pose;
  double sign = 1.0;
  double score = 0.0;
};

Refinement run_icp(std::span<const Vec3> points, std::span<const Vec3> normals, const Surface& surface,
                   const Mat4& init, size_t max_iterations, double max_pair_distance, double max_normal_angle_deg,
                   bool point_to_plane, double min_overlap);
// The cancel token, when given, is polled between hypotheses; a cancelled
// run returns what it has, and the caller reports the cancellation.
std::vector<Candidate> coarse(const BiteArch& arch, const BiteScan& scan, std::span<const Hypothesis> hyps, bool wide,
                              const qv_jobs::CancelToken* cancel = nullptr);
std::optional<Candidate> coarse_full(const BiteArch& arch, const BiteScan& scan, std::span<const Hypothesis> hyps,
                                     const qv_jobs::CancelToken* cancel = nullptr);
Refinement fine(const BiteArch& arch, const BiteScan& scan, const Mat4& pose, double sign, size_t max_points);

FitMetrics metrics(const BiteArch& arch, const BiteScan& scan, const Mat4& pose, double sign);
std::optional<BiteError> check_fit(const FitMetrics& m, const std::string& arch_name, const std::string& scan_name);
double overlap_score(const Surface& surface, std::span<const Vec3> points, std::span<const Vec3> normals,
                     const Mat4& pose, double max_distance);
double disagreement(const Mat4& a, const Mat4& b, std::span<const Vec3> points);
Mat4 relation_of(const Mat4& a, const Mat4& b);
uint8_t side(const FitMetrics& m);
bool is_full_arch(const BiteScan& scan);

// --- fit and registration ----------------------------------------------------

struct Fit {
  FitMetrics metrics;
  Mat4 pose;
  double sign = 1.0;
};

std::expected<Fit, BiteError> fit(const BiteArch& arch, const BiteScan& scan, const std::optional<Mat4>& prior,
                                  const std::optional<Mat4>& reference, uint8_t side, const std::string& arch_name,
                                  const qv_jobs::CancelToken* cancel = nullptr);

// The choice among refined fits: the first that passes check_fit, replaced
// by a later one with more than 1.2 times its area; a passing rival with at
// least 0.85 times the area placed 1 mm or more apart over the sample makes
// the two-places error.
std::expected<Fit, BiteError> select_fit(const std::vector<Fit>& fits, std::span<const Vec3> sample,
                                         const std::string& arch_name, const std::string& scan_name);

struct Registered {
  Fit lower;
  Fit upper;
  BiteScan scan;  // the remainder, case coordinates
};

bool posterior_sides(std::span<const Registered> registered, bool right);

struct Priors {
  std::optional<Mat4> lower;
  std::optional<Mat4> upper;
};

// The registration; a cancelled token ends it between scans, hypotheses and
// passes with the Cancelled error, and an uncancelled token changes nothing.
std::expected<Registration, BiteError> register_bite(const BiteArch& lower, const BiteArch& upper,
                                                     std::span<const BiteScan> scans, const Priors& priors,
                                                     const qv_jobs::CancelToken* cancel = nullptr);

std::expected<Mat4, std::string> kabsch_init(const Mat4& arch_frame, std::span<const Vec3> arch_points,
                                             std::span<const Vec3> bite_points);
std::expected<std::optional<Correction>, std::string> correct_penetration(const ArchModel& lower,
                                                                          const ArchModel& upper);

struct DemoMesh {
  std::vector<Vec3> vertices;  // case coordinates
  std::vector<Tri> triangles;
};
DemoMesh demo_bite_scan(const ArchModel& lower, const ArchModel& upper, bool right);

// --- JSON --------------------------------------------------------------------

inline auto json_record(qv_json::Tag<FitMetrics>) {
  using namespace qv_json;
  using S = FitMetrics;
  return record<S>("FitMetrics", field("area_mm2", &S::area_mm2), field("teeth", &S::teeth),
                   field("n_teeth", &S::n_teeth), field("rms_mm", &S::rms_mm), field("p95_mm", &S::p95_mm),
                   field("coherence", &S::coherence), field("bite_fraction", &S::bite_fraction),
                   field("icp_overlap", &S::icp_overlap), field("facing_mm2", &S::facing_mm2),
                   field("tooth_median_mm", &S::tooth_median_mm), field("tooth_offset_mm", &S::tooth_offset_mm),
                   field("tooth_fit_mm", &S::tooth_fit_mm), field("tooth_jump_mm", &S::tooth_jump_mm));
}
inline auto json_record(qv_json::Tag<ScanReport>) {
  using namespace qv_json;
  using S = ScanReport;
  return record<S>("ScanReport", field("scan", &S::scan), field("side", &S::side), field("lower", &S::lower),
                   field("upper", &S::upper));
}
inline auto json_record(qv_json::Tag<IgnoredScan>) {
  using namespace qv_json;
  using S = IgnoredScan;
  return record<S>("IgnoredScan", field("scan", &S::scan), field("why", &S::why));
}
inline auto json_record(qv_json::Tag<Registration>) {
  using namespace qv_json;
  using S = Registration;
  return record<S>("Registration", field("scans", &S::scans), field("agreement_mm", &S::agreement_mm),
                   field("penetration_mm", &S::penetration_mm), field("contact_points", &S::contact_points),
                   field("opening_at_contact_mm", &S::opening_at_contact_mm), field("facing", &S::facing),
                   field("verdict", &S::verdict), field("reasons", &S::reasons), field("ignored", &S::ignored));
}
inline auto json_record(qv_json::Tag<Correction>) {
  using namespace qv_json;
  using S = Correction;
  return record<S>("Correction", field("opening_mm", &S::opening_mm), field("penetration_mm", &S::penetration_mm),
                   field("contact_points", &S::contact_points), field("first_contact", &S::first_contact));
}

}  // namespace qva_algo::bite
