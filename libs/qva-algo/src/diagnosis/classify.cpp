/*
 * Applies rule-of-thumb thresholds to single teeth, planned movements and whole cases. The
 * functions that find problems return short keys or flags, and companion functions turn these into
 * Italian messages or an overall grade. This separates the decision from its wording. Two limits
 * are looked up in the evidence parameters by key and fall back to built-in numbers when the key
 * has no value.
 */
#include "qva_algo/diagnosis/classify.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::diagnosis::classify {
namespace {

using anatomy::position;

// Both ends are included. A NaN fails the comparisons, so an undefined measurement counts as
// outside the range.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

double default_or(std::string_view key, double fallback) {
  return evidence::param_f64(key).value_or(fallback);
}

MovementFlag flag(std::string_view key, std::string_view text, std::vector<std::string> refs, uint8_t level) {
  return {std::string(key), std::string(text), std::move(refs), level};
}

}  // namespace

// Finds the nearest of seven reference teeth by the size of the crown. Left teeth are compared
// with the right-hand references, 11 to 17 or 41 to 47, since only the jaw selects the base. A
// difference of 0.7 mm in one diameter alone is a distance of 1.
ToothTypeMatch tooth_type(Fdi tooth, double md, double bl) {
  const unsigned base = tooth.is_upper() ? 10 : 40;
  ToothTypeMatch out;
  size_t best = 0;
  for (unsigned k = 0; k < 7; ++k) {
    const Fdi ref = Fdi::try_from(static_cast<uint8_t>(base + k + 1)).value();
    const auto [mdk, blk] = anatomy::typical_diameters(ref);
    out.distances[k] = std::hypot((md - mdk) / 0.7, (bl - blk) / 0.7);
    // The strict comparison gives a tie to the tooth nearer the midline.
    if (out.distances[k] < out.distances[best]) best = k;
  }
  out.name = std::string(kToothTypes[best]);
  return out;
}

// Returns the keys in the fixed order md, bl, height. The ranges scale with the typical tooth: a
// typical width of 10 mm accepts 7.0 to 13.5 mm.
std::vector<std::string> segmentation_problems(Fdi tooth, double md, double bl, double height) {
  const auto [mdt, blt] = anatomy::typical_diameters(tooth);
  std::vector<std::string> out;
  if (!within(md, 0.7 * mdt, 1.35 * mdt)) out.emplace_back("md");
  if (!within(bl, 0.6 * blt, 1.45 * blt)) out.emplace_back("bl");
  if (!within(height, 2.5, 13.0)) out.emplace_back("height");
  return out;
}

// Words the keys found by segmentation_problems. The ranges printed here repeat its factors, so
// both places must change together.
Plausibility segmentation_plausible(Fdi tooth, double md, double bl, double height) {
  const auto [mdt, blt] = anatomy::typical_diameters(tooth);
  Plausibility out;
  for (const std::string& p : segmentation_problems(tooth, md, bl, height)) {
    out.plausible = false;
    if (p == "md")
      out.reasons.push_back(
          fmt::format("diametro MD {:.1f} mm fuori dall'intervallo atteso ({:.1f}-{:.1f})", md, 0.7 * mdt, 1.35 * mdt));
    else if (p == "bl")
      out.reasons.push_back(
          fmt::format("diametro VL {:.1f} mm fuori dall'intervallo atteso ({:.1f}-{:.1f})", bl, 0.6 * blt, 1.45 * blt));
    else
      out.reasons.push_back(fmt::format("altezza clinica {:.1f} mm non plausibile", height));
  }
  return out;
}

// The rules are independent and can add several flags for one tooth. A canine rotated by 35
// degrees gets round-rotation at level 2 and canine-rotation at level 1. Signs carry the
// direction: negative extrusion is intrusion, and negative mesial movement is distal.
std::vector<MovementFlag> movement_flags(Fdi tooth, const MovementInput& m) {
  const unsigned p = position(tooth);
  const std::string limits(kLimitsRef);
  const double L = default_or("distal_predictable", 2.0);
  std::vector<MovementFlag> out;
  const double rot = std::abs(m.rotation_deg);
  if ((p == 3 || p == 4 || p == 5) && rot > 15.0)
    out.push_back(flag("round-rotation",
                       "rotazione >15 gradi di corona tonda: accuratezza ~24%; valutare attachment e ipercorrezione",
                       {"kravitz2009", "simon2014"}, rot > 30.0 ? 2 : 1));
  if (p == 3 && rot > 5.0)
    out.push_back(flag("canine-rotation", "rotazione del canino poco prevedibile", {"kravitz2008", "kravitz2009"}, 1));
  if (m.extrusion_mm > 0.5)
    out.push_back(flag("extrusion", "estrusione: movimento meno prevedibile; attachment rettangolare orizzontale",
                       {"kravitz2009", "rossini2015"}, m.extrusion_mm > 1.5 ? 2 : 1));
  if (m.extrusion_mm < -0.5 && !tooth.is_upper() && p <= 2)
    out.push_back(flag("lower-incisor-intrusion", "intrusione incisivi inferiori: accuratezza 35%", {"kravitz2009"}, 1));
  if (std::abs(m.torque_deg) > 3.0)
    out.push_back(flag("torque", "torque >3 gradi: power ridge/attachment", {limits}, 1));
  if (p >= 4 && m.buccal_mm > 0.5)
    out.push_back(flag("expansion-tipping", "espansione ottenuta soprattutto per tipping; attachment consigliati",
                       {"houle2017", "zhou2020", limits}, 1));
  if (p >= 6 && m.mesial_mm < -0.5) {
    out.push_back(flag("distalisation", "distalizzazione: schema sequenziale e attachment", {"ravera2016"}, 1));
    // Nested, so the stronger flag comes in addition to the basic one: with a limit of 2.0, a
    // movement of -2.5 mm yields both.
    if (m.mesial_mm < -L) out.push_back(flag("distalisation-limit", "oltre il limite prevedibile di 2 mm", {limits}, 2));
  }
  return out;
}

RiskLevel risk_of(const std::vector<MovementFlag>& flags) {
  if (flags.empty()) return RiskLevel::Low;
  // Three mild flags weigh as much as one flag of level 2.
  bool strong = flags.size() >= 3;
  for (const MovementFlag& f : flags) strong = strong || f.level >= 2;
  return strong ? RiskLevel::High : RiskLevel::Medium;
}

MovementRisk movement_risk(Fdi tooth, const MovementInput& m) {
  MovementRisk out;
  out.flags = movement_flags(tooth, m);
  out.level = risk_of(out.flags);
  return out;
}

// Crowding is a negative discrepancy, hence the sign change: -9 mm exceeds a threshold of 8. A
// value equal to a limit still passes.
std::vector<std::string> suitability_problems(double discrepancy_mm, double distalization_mm) {
  std::vector<std::string> out;
  if (-discrepancy_mm > default_or("extraction_threshold", 8.0)) out.emplace_back("extraction");
  if (distalization_mm > default_or("distal_predictable", 2.0)) out.emplace_back("distalization");
  return out;
}

Suitability aligner_suitable(double discrepancy_mm, double distalization_mm) {
  const std::string_view keys[] = {kLimitsRef};
  const std::string c = evidence::cite(keys);
  Suitability out;
  for (const std::string& p : suitability_problems(discrepancy_mm, distalization_mm)) {
    out.suitable = false;
    if (p == "extraction")
      out.reasons.push_back(
          fmt::format("discrepanza {:.1f} mm oltre la soglia di estrazione ({})", discrepancy_mm, c));
    else
      out.reasons.push_back(
          fmt::format("distalizzazione {:.1f} mm oltre il limite prevedibile ({})", distalization_mm, c));
  }
  return out;
}

// Upper bounds belong to the lower band, so 40 is level 1. A score within 3 points of a boundary
// is borderline: 43 is level 2 and borderline. NaN fails the comparisons, lands in level 3 and
// needs the explicit test to be marked.
ComplexityBand complexity_math(double score) {
  ComplexityBand b;
  b.level = score <= 20.0 ? 0 : score <= 40.0 ? 1 : score <= 60.0 ? 2 : 3;
  const double d = std::min({std::abs(score - 20.0), std::abs(score - 40.0), std::abs(score - 60.0)});
  b.borderline = std::isnan(score) || d <= 3.0;
  return b;
}

// The enumerator is used directly as an index, so the order of kAttachments must follow the enum.
std::string_view attachment_text(Attachment a) { return kAttachments[static_cast<size_t>(a)]; }

}  // namespace qva_algo::diagnosis::classify
