// Switching scans between the arches: everything keyed by tooth number or
// role follows the moved arch to the mirrored teeth.
#include <algorithm>

#include "qva_model/state.hpp"

namespace qva_model {

// The bite role owns no teeth, so any test built from it matches nothing.
bool in_arch(Fdi t, ScanRole arch) {
  switch (arch) {
    case ScanRole::Upper: return t.is_upper();
    case ScanRole::Lower: return !t.is_upper();
    case ScanRole::Bite: return false;
  }
  return false;
}

namespace {

// Indexed by the tens digit: 1 and 4, 2 and 3, 5 and 8, 6 and 7 trade places, so mirroring twice
// gives the first number back.
constexpr uint8_t kMirrorQuadrant[9] = {0, 4, 3, 2, 1, 8, 7, 6, 5};

// Tooth 16 has quadrant 1 and position 6, so it becomes 4 * 10 + 6 = 46. The number must be below
// 90, or the table is read past its end.
uint8_t mirror_number(uint8_t n) { return static_cast<uint8_t>(kMirrorQuadrant[n / 10] * 10 + n % 10); }

}  // namespace

Fdi other_arch_fdi(Fdi t) {
  // The mirror of a valid number is valid: positions are kept, and permanent
  // quadrants map to permanent ones.
  return Fdi::try_from(mirror_number(t.get())).value();
}

// A label that is no tooth number becomes 0. The test against 255 stands before the narrowing,
// which would turn 267 into 11.
uint16_t other_arch_label(uint16_t label) {
  if (label > 255 || !Fdi::is_valid(label)) return 0;
  return mirror_number(static_cast<uint8_t>(label));
}

void AlignersState::renumber_arches(const std::set<ScanRole>& roles) {
  std::set<ScanRole> moved;
  for (ScanRole r : roles)
    if (r != ScanRole::Bite) moved.insert(r);
  if (moved.empty()) return;
  // With only the upper arch moved, the lower one is overwritten. With both moved nothing is, and
  // the two swap.
  std::set<ScanRole> overwritten;
  for (ScanRole r : moved)
    if (!moved.contains(qv_case::other_arch(r))) overwritten.insert(qv_case::other_arch(r));

  auto of_moved = [&](Fdi t) { return std::any_of(moved.begin(), moved.end(), [&](ScanRole r) { return in_arch(t, r); }); };
  auto of_overwritten = [&](Fdi t) {
    return std::any_of(overwritten.begin(), overwritten.end(), [&](ScanRole r) { return in_arch(t, r); });
  };
  auto mirrored = [&](Fdi t) { return of_moved(t) ? other_arch_fdi(t) : t; };
  auto opposite = [](ScanRole r) { return r == ScanRole::Bite ? r : qv_case::other_arch(r); };

  // Must run before the renumbering: afterwards the moved seeds carry the numbers of the
  // overwritten arch and would be erased with it.
  std::erase_if(seeds, [&](const Seed& s) { return of_overwritten(s.fdi); });
  for (Seed& s : seeds) s.fdi = mirrored(s.fdi);

  auto remap_set = [&](std::set<Fdi>& set) {
    std::set<Fdi> out;
    for (Fdi t : set) out.insert(mirrored(t));
    set = std::move(out);
  };
  remap_set(missing);

  // The find-teeth list holds plain numbers: only valid teeth of a moved
  // arch change.
  auto& listed = settings.find_teeth.missing;
  for (uint8_t& n : listed)
    if (auto t = Fdi::try_from(n); t && of_moved(*t)) n = other_arch_fdi(*t).get();
  // Moving only the upper arch turns 16 and 46 into 46 twice. Sorting brings equal numbers
  // together, as std::unique needs.
  if (listed.size() >= 2) {
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  }

  remap_set(dirty);

  // Map keys cannot be changed in place, so the map is rebuilt. Dropping the overwritten role
  // first keeps its key free for the moved entry.
  auto remap_roles = [&](auto& map) {
    std::remove_reference_t<decltype(map)> out;
    for (auto& [r, v] : map) {
      if (overwritten.contains(r)) continue;
      out.emplace(moved.contains(r) ? opposite(r) : r, std::move(v));
    }
    map = std::move(out);
  };
  remap_roles(labels);
  std::erase_if(teeth_basis, [&](const auto& e) { return moved.contains(e.first) || overwritten.contains(e.first); });
  std::erase_if(study_models, [&](const auto& e) { return moved.contains(e.first) || overwritten.contains(e.first); });

  std::set<ScanRole> flipped;
  for (ScanRole r : occlusal_flipped)
    if (!overwritten.contains(r)) flipped.insert(moved.contains(r) ? opposite(r) : r);
  occlusal_flipped = std::move(flipped);

  // The end teeth are mirrored while the entries still have their old roles, which is what moved
  // holds. The sides stay: 16 and 46 are both on the right.
  for (auto& [r, end] : aligner_end)
    if (moved.contains(r)) {
      if (end.right) end.right = other_arch_fdi(*end.right);
      if (end.left) end.left = other_arch_fdi(*end.left);
    }
  remap_roles(aligner_end);

  // A visit's teeth all follow it, whatever their quadrant.
  for (Visit& v : visits) {
    if (!moved.contains(v.arch)) continue;
    v.arch = opposite(v.arch);
    std::map<Fdi, ToothTracking> teeth;
    for (auto& [t, x] : v.teeth) teeth.emplace(other_arch_fdi(t), std::move(x));
    v.teeth = std::move(teeth);
    for (Fdi& t : v.untracked) t = other_arch_fdi(t);
    std::map<Fdi, double> speed;
    for (auto& [t, x] : v.speed) speed.emplace(other_arch_fdi(t), x);
    v.speed = std::move(speed);
  }
}

}  // namespace qva_model
