// Changes to the scans of a case state and their common follow-up.
#include <algorithm>
#include <unordered_set>

#include "qv_case/import.hpp"

namespace qv_case::import {
namespace {

// The sort is stable, so scans that share a role stay in the order they were added; roles follow
// the order of the ScanRole values.
void sort_by_role(Case& c) {
  std::stable_sort(c.scans.begin(), c.scans.end(), [](const Scan& a, const Scan& b) { return a.role < b.role; });
}

// Tests for "not Bite", so a role added to ScanRole later would count as an arch here.
bool arch(ScanRole r) { return r != ScanRole::Bite; }

}  // namespace

// Removes the blobs that lost their last reference since blobs_before was taken. A blob that was
// already unreferenced then is kept: with A and B stored and only A referenced before, dropping
// A's scan removes A and leaves B.
void drop_unreferenced(CaseState& state, const BlobSet& blobs_before) {
  const BlobSet now = state.referenced_blobs();
  BlobSet keep;
  for (const auto& [ref, mesh] : state.blobs.iter())
    if (now.contains(ref) || !blobs_before.contains(ref)) keep.insert(ref);
  state.blobs.retain_only(keep);
}

// Follow-up shared by apply and roles_changed. It must run once the scans are already edited,
// because the blob cleanup reads the references as they are now. The names pass through a set, so
// the result is sorted and holds a name once even if several modules or roles report it.
std::vector<std::string> settle_roles(CaseState& state, const RoleSet& changed, const BlobSet& blobs_before) {
  if (changed.contains(ScanRole::Upper) || changed.contains(ScanRole::Lower))
    state.case_.world_frame.from_case = Pose::identity();
  std::set<std::string> cleared;
  for (ScanRole r : changed)
    for (auto& [id, m] : state.modules)
      for (std::string_view name : m.data().scan_replaced(r)) cleared.emplace(name);
  // Runs last, so the references are read from the state as the module calls left it.
  drop_unreferenced(state, blobs_before);
  return {cleared.begin(), cleared.end()};
}

// Carries out moves, then replacements, then insertions. With no placements it returns at once and
// the moves are not carried out either. A role that merely gains a scan is not put in changed, so
// an addition alone neither resets the world frame nor notifies modules.
Applied apply(CaseState& state, std::vector<Placement> placements, std::span<const ScanMove> moves) {
  Applied out;
  if (placements.empty()) return out;
  // Taken before the first edit; drop_unreferenced needs it to tell newly orphaned blobs from
  // older ones.
  const BlobSet before = state.referenced_blobs();
  RoleSet changed;
  for (const ScanMove& m : moves) {
    auto it = std::find_if(state.case_.scans.begin(), state.case_.scans.end(),
                           [&](const Scan& s) { return s.id == m.scan; });
    // A move that names an unknown scan is skipped and marks no role as changed.
    if (it == state.case_.scans.end()) continue;
    it->role = m.to;
    // Both ends count: a scan going from Upper to Lower alters what each of the two roles holds.
    changed.insert(m.from);
    changed.insert(m.to);
  }
  std::unordered_set<Uuid> replaced;
  for (const Placement& p : placements) replaced.insert(p.replaces.begin(), p.replaces.end());
  // The roles have to be collected before the erase below, while the replaced scans can still be
  // looked up, and after the moves, so each counts under its new role.
  for (const Scan& s : state.case_.scans)
    if (replaced.contains(s.id)) changed.insert(s.role);
  std::erase_if(state.case_.scans, [&](const Scan& s) { return replaced.contains(s.id); });

  for (Placement& p : placements) {
    const qv_mesh::TriMesh& mesh = *p.prepared.mesh;
    const uint64_t vertices = mesh.vertices.size(), faces = mesh.faces.size();
    const BlobRef ref = state.blobs.insert_arc(p.prepared.mesh);
    Scan s;
    s.id = Uuid::new_v4();
    s.role = p.role;
    s.role_source = p.source;
    s.source_name = p.prepared.name;
    s.source_units = p.prepared.source_units;
    s.import_xform = Pose::identity();
    s.mesh = ref;
    state.case_.scans.push_back(s);
    out.imported.push_back(ImportedScan{std::move(p.prepared.path), s.id, s.role, s.role_source, s.source_name,
                                        s.source_units, ref, vertices, faces});
  }
  sort_by_role(state.case_);
  out.module_cleared = settle_roles(state, changed, before);
  out.replaced_roles.assign(changed.begin(), changed.end());
  return out;
}

// Checks first and applies second, so an error leaves the state untouched. The check is needed
// when a move names an existing scan or a replaced scan is not a bite; replacing a bite or only
// adding scans skips it.
std::expected<Applied, ImportError> commit(CaseState& state, std::vector<Placement> placements,
                                           std::span<const ScanMove> moves) {
  bool guard = std::any_of(moves.begin(), moves.end(), [&](const ScanMove& m) { return state.case_.scan_by_id(m.scan); });
  for (const Placement& p : placements)
    for (const Uuid& id : p.replaces)
      if (const Scan* s = state.case_.scan_by_id(id); s && arch(s->role)) guard = true;
  if (guard)
    if (auto e = check_arches(state)) return std::unexpected(std::move(*e));
  return apply(state, std::move(placements), moves);
}

// For callers that edit scans themselves and took blobs_before ahead of that edit. On an error it
// returns before settle_roles and undoes nothing of the caller's edit.
std::expected<std::vector<std::string>, ImportError> roles_changed(CaseState& state, const RoleSet& changed,
                                                                   const BlobSet& blobs_before) {
  if (changed.contains(ScanRole::Upper) || changed.contains(ScanRole::Lower))
    if (auto e = check_arches(state)) return std::unexpected(std::move(*e));
  return settle_roles(state, changed, blobs_before);
}

// An unknown id is no error: the result is a success holding an empty optional.
std::expected<std::optional<Removed>, ImportError> remove_scan(CaseState& state, const Uuid& id) {
  auto& scans = state.case_.scans;
  auto it = std::find_if(scans.begin(), scans.end(), [&](const Scan& s) { return s.id == id; });
  if (it == scans.end()) return std::optional<Removed>{};
  if (arch(it->role))
    if (auto e = check_arches(state)) return std::unexpected(std::move(*e));
  const BlobSet before = state.referenced_blobs();
  Removed out;
  // Copied before the erase, which invalidates the iterator; the role test and the module calls
  // below work on this copy.
  out.scan = *it;
  scans.erase(it);
  out.world_frame_reset = arch(out.scan.role);
  if (out.world_frame_reset) state.case_.world_frame.from_case = Pose::identity();
  std::set<std::string> cleared;
  for (auto& [mid, m] : state.modules)
    for (std::string_view name : m.data().scan_removed(out.scan)) cleared.emplace(name);
  drop_unreferenced(state, before);
  out.module_cleared.assign(cleared.begin(), cleared.end());
  return std::optional<Removed>(std::move(out));
}

}  // namespace qv_case::import
