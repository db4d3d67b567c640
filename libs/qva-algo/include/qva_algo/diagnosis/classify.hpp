#pragma once
// Small clinical classifiers of single teeth and arches: the nearest typical
// tooth type, the plausibility of a segmented crown's size, the flags and
// risk of a planned movement, aligner suitability and the complexity band.
// Clinical texts are Italian and stored as they stand; flags cite the
// evidence table by key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/fdi.hpp"

namespace qva_algo::diagnosis::classify {

using qv_case::Fdi;

// The Italian type names, positions 1 to 7.
inline constexpr std::array<std::string_view, 7> kToothTypes = {
    "incisivo_centrale", "incisivo_laterale", "canino",        "primo_premolare",
    "secondo_premolare", "primo_molare",      "secondo_molare"};

struct ToothTypeMatch {
  std::string name;
  std::array<double, 7> distances{};
  bool operator==(const ToothTypeMatch&) const = default;
};
// Nearest typical type of the tooth's arch by (md, bl) in 0.7 mm units;
// ties go to the lower position.
ToothTypeMatch tooth_type(Fdi tooth, double md, double bl);

// Keys among "md", "bl", "height", in that order; NaN is out of range.
std::vector<std::string> segmentation_problems(Fdi tooth, double md, double bl, double height);
struct Plausibility {
  bool plausible = true;
  std::vector<std::string> reasons;
  bool operator==(const Plausibility&) const = default;
};
Plausibility segmentation_plausible(Fdi tooth, double md, double bl, double height);

struct MovementInput {
  double rotation_deg = 0.0;
  double extrusion_mm = 0.0;  // positive: occlusally
  double torque_deg = 0.0;
  double buccal_mm = 0.0;  // positive: expansion
  double mesial_mm = 0.0;  // negative: distal
  bool operator==(const MovementInput&) const = default;
};

struct MovementFlag {
  std::string key;
  std::string text;
  std::vector<std::string> refs;
  uint8_t level = 1;
  bool operator==(const MovementFlag&) const = default;
};
enum class RiskLevel : uint8_t { Low, Medium, High };
struct MovementRisk {
  RiskLevel level = RiskLevel::Low;
  std::vector<MovementFlag> flags;
  bool operator==(const MovementRisk&) const = default;
};
std::vector<MovementFlag> movement_flags(Fdi tooth, const MovementInput& m);
// High with a level-2 flag or three flags, Low without flags.
RiskLevel risk_of(const std::vector<MovementFlag>& flags);
MovementRisk movement_risk(Fdi tooth, const MovementInput& m);

// Keys among "extraction", "distalization".
std::vector<std::string> suitability_problems(double discrepancy_mm, double distalization_mm);
struct Suitability {
  bool suitable = true;
  std::vector<std::string> reasons;
  bool operator==(const Suitability&) const = default;
};
Suitability aligner_suitable(double discrepancy_mm, double distalization_mm);

struct ComplexityBand {
  uint8_t level = 0;  // 0..3 as the diagnosis levels
  bool borderline = false;
  bool operator==(const ComplexityBand&) const = default;
};
ComplexityBand complexity_math(double score);

// The attachment a movement calls for.
enum class Attachment : uint8_t { None, Rotation, Extrusion, RootControl, BodilyAnchorage };
inline constexpr std::array<std::string_view, 5> kAttachments = {"none", "rotation", "extrusion", "root_control",
                                                                 "bodily_anchorage"};
std::string_view attachment_text(Attachment a);

// The citation key of the consensus on aligner limits.
inline constexpr std::string_view kLimitsRef = "galanlopez2019";

}  // namespace qva_algo::diagnosis::classify
