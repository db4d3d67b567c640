/*
 * Collects point pairs that register the arches against the bite scan, and turns command results
 * into toasts. Picks fill four slots of three points in order: lower arch, the same places on the
 * bite, upper arch, and its places on the bite. click adds a point and moves to the next slot
 * after the third; finish turns the slots into command parameters and clears them. The lower pair
 * of slots is enough to finish, and the upper pair is optional.
 */
#include <cmath>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/bite.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/scene.hpp"

namespace qv_workspace::bite {

using qv_case::ScanRole;

// The first scan with the bite role in case order counts; null if there is none.
const qv_case::Scan* first_bite(const qv_case::CaseState& state) {
  for (const auto& s : state.case_.scans)
    if (s.role == ScanRole::Bite) return &s;
  return nullptr;
}

namespace {
const qv_case::Scan* scan_of(const qv_case::CaseState& state, uint8_t slot) {
  return BitePicks::on_bite(slot) ? first_bite(state) : state.case_.scan(BitePicks::arch_of(slot));
}
manual::Hint hint_of(std::string_view key) { return manual::Hint{key}; }
}  // namespace

std::string BitePicks::hint() const {
  loader();
  if (slot > 3) return qv_i18n::tr("ws-bite-points-done");
  // Names the point to pick next: with one point in the slot, n is "2".
  const std::string n = std::to_string(points[slot].size() + 1);
  const std::string arch = qv_i18n::tr(slot < 2 ? "ws-bite-arch-lower" : "ws-bite-arch-upper");
  return qv_i18n::tr_args(on_bite(slot) ? "ws-bite-points-on-bite" : "ws-bite-points-on-arch",
                          {{"n", n}, {"arch", arch}});
}

ManualAction BitePicks::click(const qv_case::CaseState& state, const qv_viewport::Pick& pick, qv_viewport::Vec3 eye) {
  if (slot > 3) return hint_of("ws-bite-points-no-scan");
  const qv_case::Scan* scan = scan_of(state, slot);
  if (!scan) return hint_of("ws-bite-points-no-scan");
  // Points in a slot must all lie on that slot's scan, so a pick on another scan gives a hint and
  // stores nothing.
  if (pick.entry != ids::scan_id(scan->id)) return hint_of("ws-bite-points-wrong-scan");
  const auto target = manual::target_of(state, pick, eye);
  if (!target) return manual::Nothing{};
  // Keeps two positions: the target's point goes into the command parameters, the picked one is
  // where the marker is drawn.
  points[slot].push_back({target->point, pick.point});
  // The slot moves on only at three points. The third point of the last slot therefore runs the
  // command without a separate apply.
  if (points[slot].size() >= 3 && ++slot == 4) return finish();
  return manual::Nothing{};
}

qv_json::Value BitePicks::params(const std::vector<BitePick>& slot) {
  qv_json::Value out = qv_json::Value::array();
  for (size_t i = 0; i < slot.size() && i < 3; ++i) out.push_back(manual::vec3(slot[i].point));
  return out;
}

ManualAction BitePicks::finish() {
  // Checking slot 1 covers slot 0 too, because slot 1 receives points only after slot 0 holds
  // three.
  if (points[1].size() != 3) return hint_of("ws-bite-points-incomplete");
  qv_json::Value p = qv_json::Value::object();
  p["lower_points"] = params(points[0]);
  p["bite_points"] = params(points[1]);
  // An upper pair that is only partly picked is left out, and the lower points are sent alone.
  if (points[3].size() == 3) {
    p["upper_points"] = params(points[2]);
    p["bite_points_upper"] = params(points[3]);
  }
  *this = BitePicks{};
  return manual::Run{kThreePoints, std::move(p)};
}

std::optional<qv_json::Uuid> BitePicks::focus(const qv_case::CaseState& state) const {
  if (slot > 3) return std::nullopt;
  const qv_case::Scan* s = scan_of(state, slot);
  if (!s) return std::nullopt;
  return s->id;
}

std::vector<Marker> BitePicks::markers() const {
  std::vector<Marker> out;
  if (slot > 3) return out;
  for (uint8_t k = 0; k < 4; ++k) {
    // On the bite scan the bite points of both arches are shown; on an arch scan, just that arch's
    // own points.
    const bool shown = on_bite(slot) ? on_bite(k) : k == (slot < 2 ? 0 : 2);
    if (!shown) continue;
    for (size_t i = 0; i < points[k].size(); ++i) out.push_back({points[k][i].view_point, uint32_t(i + 1), k >= 2});
  }
  return out;
}

bool BitePicks::is_empty() const {
  for (const auto& p : points)
    if (!p.empty()) return false;
  return true;
}

// Undoes the latest pick across slot borders. With slot 2 empty it steps back to slot 1 and
// removes its third point, leaving two.
void BitePicks::take_back() {
  if (slot > 3) {
    const bool full = slot == 4;
    --slot;
    if (full && !points[3].empty()) points[3].pop_back();
    return;
  }
  if (slot > 0 && points[slot].empty()) --slot;
  if (!points[slot].empty()) points[slot].pop_back();
}

std::optional<ViewToast> feedback_toast(std::string_view command, const qv_json::Value& output) {
  loader();
  if (command == "aligners.occlusion.bite-correct") {
    double mm = 0;
    if (output.is_object())
      if (auto it = output.find("opening_mm"); it != output.end() && it->is_number()) mm = it->get<double>();
    return ViewToast{1, "ws-toast-bite-corrected", qv_i18n::tr_args("ws-bite-corrected", {{"mm", bite::mm(mm, 2)}}),
                     false};
  }
  if (command == kThreePoints) {
    bool good = false;
    // A missing or non-text verdict counts as not good and gets the review toast.
    if (output.is_object())
      if (auto it = output.find("verdict"); it != output.end() && it->is_string()) good = it->get<std::string>() == "good";
    return good ? ViewToast{1, "ws-toast-bite-points-good", std::nullopt, false}
                : ViewToast{2, "ws-toast-bite-points-review", std::nullopt, false};
  }
  return std::nullopt;
}

}  // namespace qv_workspace::bite
