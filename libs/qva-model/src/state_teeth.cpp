// Tooth marks of an arch, the snapshot its teeth were built from, and why
// the built teeth are out of date.
#include <algorithm>

#include "qva_model/state.hpp"

namespace qva_model {

namespace {

// Numeric equality: -0.0 equals 0.0, a NaN equals nothing.
bool same_seeds(const std::vector<Seed>& a, const std::vector<Seed>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].fdi != b[i].fdi) return false;
    for (size_t k = 0; k < 3; ++k)
      if (!(a[i].position[k] == b[i].position[k])) return false;
  }
  return true;
}

bool any_dirty(const std::set<Fdi>& dirty, ScanRole arch) {
  return std::any_of(dirty.begin(), dirty.end(), [&](Fdi t) { return in_arch(t, arch); });
}

}  // namespace

// Returns whether the arch's marks differ from before, whatever their order. Seeds of the other
// arch are not touched.
bool AlignersState::set_arch_seeds(ScanRole arch, std::vector<Seed> fresh) {
  std::vector<Seed> old;
  for (const Seed& s : seeds)
    if (in_arch(s.fdi, arch)) old.push_back(s);
  std::erase_if(seeds, [&](const Seed& s) { return in_arch(s.fdi, arch); });
  // Copied before the sort below, so the state keeps the caller's order and only the comparison
  // sees sorted lists.
  seeds.insert(seeds.end(), fresh.begin(), fresh.end());
  auto less = [](const Seed& a, const Seed& b) { return seed_order(a, b) < 0; };
  std::sort(old.begin(), old.end(), less);
  std::sort(fresh.begin(), fresh.end(), less);
  return !same_seeds(old, fresh);
}

Names AlignersState::replace_arch_seeds(ScanRole arch, std::vector<Seed> fresh) {
  if (!set_arch_seeds(arch, std::move(fresh))) return {};
  return clear_seed_dependents(arch);
}

// Unchanged marks return no names, as in replace_arch_seeds, but a change here goes through
// seed_dependents instead of clear_seed_dependents.
Names AlignersState::edit_arch_seeds(ScanRole arch, std::vector<Seed> fresh) {
  if (!set_arch_seeds(arch, std::move(fresh))) return {};
  forget_numbering_doubts(arch);
  return seed_dependents(arch);
}

TeethBasis AlignersState::teeth_basis_now(ScanRole arch) const {
  TeethBasis b;
  if (auto it = labels.find(arch); it != labels.end()) b.labels = it->second;
  for (const Seed& s : seeds)
    if (in_arch(s.fdi, arch)) b.seeds.push_back(s);
  // Sorting by tooth makes snapshots comparable however the seeds are stored; seeds of one tooth
  // keep their stored order. The missing teeth come from a set and are ordered already.
  std::stable_sort(b.seeds.begin(), b.seeds.end(), [](const Seed& x, const Seed& y) { return x.fdi < y.fdi; });
  for (Fdi t : missing)
    if (in_arch(t, arch)) b.missing.push_back(t);
  b.occlusal_flipped = occlusal_flipped.contains(arch);
  return b;
}

void AlignersState::record_teeth_basis(ScanRole arch) { teeth_basis.insert_or_assign(arch, teeth_basis_now(arch)); }

std::vector<TeethChange> AlignersState::teeth_changes(ScanRole role) const {
  if (role == ScanRole::Bite) return {};
  // An arch with no crowns has no built teeth that could be out of date.
  if (std::none_of(crowns.begin(), crowns.end(), [&](const auto& c) { return in_arch(c.first, role); })) return {};
  std::vector<TeethChange> out;
  // Reported before the snapshot is looked up, so a hand change shows even for an arch with no
  // stored basis.
  if (any_dirty(dirty, role)) out.push_back(TeethChange::Hand);
  auto stored = teeth_basis.find(role);
  if (stored == teeth_basis.end()) return out;
  const TeethBasis now = teeth_basis_now(role);
  const TeethBasis& then = stored->second;
  if (now.labels != then.labels) out.push_back(TeethChange::Colours);
  if (!same_seeds(now.seeds, then.seeds)) out.push_back(TeethChange::Marks);
  if (now.missing != then.missing) out.push_back(TeethChange::Missing);
  if (now.occlusal_flipped != then.occlusal_flipped) out.push_back(TeethChange::Orientation);
  return out;
}

// Takes over new colours alone: the stored basis is replaced only when marks, missing teeth and
// orientation still match it and no tooth of the arch is dirty. Otherwise it stays, and
// teeth_changes goes on naming the reasons.
void AlignersState::rebuilt_by_hand(ScanRole role) {
  TeethBasis now = teeth_basis_now(role);
  auto stored = teeth_basis.find(role);
  if (stored == teeth_basis.end()) return;
  const TeethBasis& then = stored->second;
  if (!same_seeds(now.seeds, then.seeds) || now.missing != then.missing ||
      now.occlusal_flipped != then.occlusal_flipped)
    return;
  if (any_dirty(dirty, role)) return;
  // Last step, because then refers to this same entry.
  stored->second = std::move(now);
}

}  // namespace qva_model
