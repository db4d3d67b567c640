// Operations of the smaller records: bite report, visits, review, scan bases,
// component edits and bite use.
#include <algorithm>
#include <cmath>

#include "qva_model/bite_report.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_model/components.hpp"
#include "qva_model/review.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_model/visit.hpp"

namespace qva_model {

// Takes the worst rms over the lower and upper fit of each scan. With no scans the result is 0,
// the same number a perfect fit would give, so a caller that must tell the two apart has to look
// at scans itself.
double BiteRegistration::max_rms_mm() const {
  // fmax lets a NaN lose to the other value; the running value starts at 0.
  double best = 0.0;
  for (const auto& s : scans) best = std::fmax(best, std::fmax(s.lower.rms_mm, s.upper.rms_mm));
  return best;
}

void BiteReport::apply_correction(double opening_mm, double penetration_left_mm, uint64_t contact_points) {
  // The opening adds to the corrections made before, and the sum is rounded to a thousandth so
  // that repeated calls do not build up binary tails: 0.1 + 0.2 is stored as 0.3, not
  // 0.30000000000000004.
  correction_mm = std::round((correction_mm + opening_mm) * 1000.0) / 1000.0;
  if (!registration) return;
  BiteRegistration& r = *registration;
  // Filled by the first correction and left alone by later ones, so the penetration from before
  // the corrections survives the overwrite on the next line.
  if (!r.registered_penetration_mm) r.registered_penetration_mm = r.penetration_mm;
  r.penetration_mm = penetration_left_mm;
  r.contact_points = contact_points;
  std::erase(r.reasons, std::string("interpenetration"));
  // The verdict follows from the reasons left: another reason still in the list keeps it at
  // ToReview.
  r.verdict = r.reasons.empty() ? BiteVerdict::Good : BiteVerdict::ToReview;
}

// An empty result also comes from a visit with no teeth recorded.
std::vector<qv_case::Fdi> Visit::lagging() const {
  std::vector<qv_case::Fdi> out;
  for (const auto& [t, tr] : teeth)
    if (!tr.on_track) out.push_back(t);
  return out;
}

std::optional<ReviewKind> review_kind_from_id(std::string_view id) {
  for (const auto& v : enum_info(qv_json::Tag<ReviewKind>{}).items)
    if (v.json == id) return v.value;
  return std::nullopt;
}

// Joins arch, kind and tooth with colons and puts the word "arch" in the tooth's place when the
// record has none. The proposed and decided values stay out, so the key does not change when a
// decision is made.
std::string ReviewRecord::key() const {
  std::string out(qv_json::text_of(arch));
  out += ':';
  out += json_text(kind);
  out += ':';
  out += fdi ? fdi->to_string() : "arch";
  return out;
}

std::optional<ScanBase> scan_base(const ScanBases& bases, const qv_case::BlobRef& blob) {
  auto it = bases.find(blob);
  if (it == bases.end()) return std::nullopt;
  return it->second;
}

// The record is copied to the new mesh and the entry of the old one stays; prune_scan_bases drops
// that one once no scan uses the old mesh.
void scan_moved(ScanBases& bases, const qv_case::BlobRef& from, const qv_case::BlobRef& to) {
  auto it = bases.find(from);
  if (it == bases.end()) return;
  const ScanBase rec = it->second;
  bases.insert_or_assign(to, rec);
}

// The span must list the meshes of all scans still in use, since an empty span clears the whole
// map.
void prune_scan_bases(ScanBases& bases, std::span<const qv_case::BlobRef> scan_meshes) {
  std::erase_if(bases, [&](const auto& e) { return std::find(scan_meshes.begin(), scan_meshes.end(), e.first) == scan_meshes.end(); });
}

qv_case::Pose ComponentEdits::scan_move(std::string_view scan_id) const {
  auto it = scan_moves.find(std::string(scan_id));
  return it == scan_moves.end() ? qv_case::Pose::identity() : it->second;
}

// A pose within 1e-9 of identity is stored as no entry, which scan_move reads back as identity. An
// undone move therefore leaves nothing behind that would make two sets of edits compare unequal.
void ComponentEdits::set_scan_move(std::string_view scan_id, const qv_case::Pose& pose) {
  if (pose.approx_eq(qv_case::Pose::identity(), 1e-9, 1e-9))
    scan_moves.erase(std::string(scan_id));
  else
    scan_moves.insert_or_assign(std::string(scan_id), pose);
}

// A scale holds only for the crown it was set on. When the same crown gets a new blob, this
// carries the scale over; otherwise tooth_scale would fall back to 1.0 and prune would remove the
// entry.
void ComponentEdits::crown_moved(const qv_case::BlobRef& from, const qv_case::BlobRef& to) {
  for (auto& [t, s] : tooth_scales)
    if (s.crown == from) s.crown = to;
}

void ComponentEdits::prune(std::span<const std::string_view> scan_ids, const Crowns& crowns) {
  std::erase_if(scan_moves, [&](const auto& e) {
    return std::find(scan_ids.begin(), scan_ids.end(), std::string_view(e.first)) == scan_ids.end();
  });
  std::erase_if(tooth_scales, [&](const auto& e) {
    auto c = crowns.find(e.first);
    return c == crowns.end() || c->second != e.second.crown;
  });
}

double ComponentEdits::tooth_scale(qv_case::Fdi t, const Crowns& crowns) const {
  auto s = tooth_scales.find(t);
  auto c = crowns.find(t);
  if (s == tooth_scales.end() || c == crowns.end() || c->second != s->second.crown) return 1.0;
  return s->second.factor;
}

// The mean of the points, summed in double to limit the rounding of float input: (0,0,0) and
// (2,4,6) give (1,2,3). No points give the origin, which also avoids a division by zero.
std::array<double, 3> tooth_centre(std::span<const std::array<float, 3>> points) {
  std::array<double, 3> sum{0.0, 0.0, 0.0};
  if (points.empty()) return sum;
  for (const auto& p : points)
    for (int i = 0; i < 3; ++i) sum[i] += static_cast<double>(p[i]);
  for (double& v : sum) v /= static_cast<double>(points.size());
  return sum;
}

// The bite flag counts only when both arches are present; with one arch or none it is ignored.
BiteUse bite_use(const qv_case::Case& c, bool bite_set) {
  const bool upper = c.scan(qv_case::ScanRole::Upper) != nullptr;
  const bool lower = c.scan(qv_case::ScanRole::Lower) != nullptr;
  if (!upper && !lower) return BiteUse::NoArches;
  if (upper != lower) return BiteUse::OneArch;
  return bite_set ? BiteUse::BothArchesBiteSet : BiteUse::BothArches;
}

}  // namespace qva_model
