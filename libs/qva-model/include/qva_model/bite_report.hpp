#pragma once
// How the relation of the two arches was set, and how well the bite scans
// fitted it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qva_model/describe.hpp"

namespace qva_model {

enum class BiteMethod : uint8_t { Registration, ThreePoints, Virtual };
enum class BiteVerdict : uint8_t { Good, ToReview };

constexpr auto enum_info(qv_json::Tag<BiteMethod>) {
  return enum_info_of<BiteMethod>(
      "BiteMethod", "How the relation between the arches was found.",
      {{BiteMethod::Registration, "registration", "Registration", "Registered on the bite scans."},
       {BiteMethod::ThreePoints, "three_points", "ThreePoints",
        "Registered on the bite scans from points picked by hand."},
       {BiteMethod::Virtual, "virtual", "Virtual", "Estimated without bite scans."}});
}
constexpr auto enum_info(qv_json::Tag<BiteVerdict>) {
  return enum_info_of<BiteVerdict>("BiteVerdict", "Whether a registration needs a clinician's check.",
                                   {{BiteVerdict::Good, "good", "Good", "Nothing to review."},
                                    {BiteVerdict::ToReview, "to_review", "ToReview", "At least one reason to review."}});
}

struct BiteFit {
  double area_mm2 = 0.0;
  std::map<uint16_t, double> teeth;  // area in common per tooth number
  uint64_t n_teeth = 0;
  double rms_mm = 0.0;
  std::optional<double> p95_mm;
  double coherence = 0.0;
  double bite_fraction = 0.0;
  double icp_overlap = 0.0;
  bool operator==(const BiteFit&) const = default;
};

struct BiteScanFit {
  std::string scan;
  std::optional<std::string> side;  // "left", "right", "both"
  BiteFit lower;
  BiteFit upper;
  bool operator==(const BiteScanFit&) const = default;
};

struct BiteRegistration {
  std::vector<BiteScanFit> scans;
  std::optional<double> agreement_mm;
  double penetration_mm = 0.0;
  std::optional<double> registered_penetration_mm;
  uint64_t contact_points = 0;
  double opening_at_contact_mm = 0.0;
  double facing = 0.0;
  BiteVerdict verdict = BiteVerdict::Good;
  std::vector<std::string> reasons;

  // The largest rms_mm of the lower and upper fits of all scans; NaNs are
  // skipped, 0.0 without scans.
  double max_rms_mm() const;
  bool operator==(const BiteRegistration&) const = default;
};

struct BiteReport {
  BiteMethod method = BiteMethod::Registration;
  std::optional<BiteRegistration> registration;
  double correction_mm = 0.0;

  // After an interpenetration correction that opened the arches by
  // `opening_mm`, leaving `penetration_mm` and `contact_points`: the total
  // correction (to 0.001 mm), the registered interpenetration kept on the
  // first correction, the "interpenetration" reason dropped and the verdict
  // following the remaining reasons. A virtual report only adds the opening.
  void apply_correction(double opening_mm, double penetration_mm, uint64_t contact_points);
  bool operator==(const BiteReport&) const = default;
};

inline auto json_record(qv_json::Tag<BiteFit>) {
  using namespace qv_json;
  using S = BiteFit;
  return record<S>("BiteFit", field_or("area_mm2", &S::area_mm2, 0.0), field_or_empty("teeth", &S::teeth),
                   field_or("n_teeth", &S::n_teeth, uint64_t{0}), field_or("rms_mm", &S::rms_mm, 0.0),
                   field_or_empty("p95_mm", &S::p95_mm), field_or("coherence", &S::coherence, 0.0),
                   field_or("bite_fraction", &S::bite_fraction, 0.0), field_or("icp_overlap", &S::icp_overlap, 0.0));
}

inline auto json_record(qv_json::Tag<BiteScanFit>) {
  using namespace qv_json;
  using S = BiteScanFit;
  return record<S>("BiteScanFit", field_or_empty("scan", &S::scan), field_or_empty("side", &S::side),
                   field_or_empty("lower", &S::lower), field_or_empty("upper", &S::upper));
}

inline auto json_record(qv_json::Tag<BiteRegistration>) {
  using namespace qv_json;
  using S = BiteRegistration;
  return record<S>("BiteRegistration", field_or_empty("scans", &S::scans),
                   field_or_empty("agreement_mm", &S::agreement_mm),
                   field_or("penetration_mm", &S::penetration_mm, 0.0),
                   field_or_empty("registered_penetration_mm", &S::registered_penetration_mm),
                   field_or("contact_points", &S::contact_points, uint64_t{0}),
                   field_or("opening_at_contact_mm", &S::opening_at_contact_mm, 0.0),
                   field_or("facing", &S::facing, 0.0), field_or("verdict", &S::verdict, BiteVerdict::Good),
                   field_or_empty("reasons", &S::reasons));
}

inline auto json_record(qv_json::Tag<BiteReport>) {
  using namespace qv_json;
  using S = BiteReport;
  return record<S>("BiteReport", field("method", &S::method), field_or_empty("registration", &S::registration),
                   field_or("correction_mm", &S::correction_mm, 0.0));
}

}  // namespace qva_model
