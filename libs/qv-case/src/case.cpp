/*
 * Builds a case and answers lookups over its scans and module states. Single lookups return
 * pointers into the case, null when nothing matches, so the pointers must not outlive changes to
 * the containers. referenced_blobs and the size estimate combine the scan list with what each
 * module reports through ModuleData.
 */
#include "qv_case/case.hpp"

namespace qv_case {

std::string_view debug_name(ScanRole r) {
  switch (r) {
    case ScanRole::Upper: return "Upper";
    case ScanRole::Lower: return "Lower";
    case ScanRole::Bite: return "Bite";
  }
  return {};
}

std::string_view debug_name(RoleSource s) {
  switch (s) {
    case RoleSource::Explicit: return "Explicit";
    case RoleSource::FileName: return "FileName";
    case RoleSource::Detected: return "Detected";
    case RoleSource::DetectedUnsure: return "DetectedUnsure";
    case RoleSource::Provisional: return "Provisional";
  }
  return {};
}

std::string_view debug_name(Jaws j) {
  switch (j) {
    case Jaws::Upper: return "Upper";
    case Jaws::Lower: return "Lower";
    case Jaws::Both: return "Both";
  }
  return {};
}

Case Case::make(std::string patient_code) {
  Case c;
  c.id = Uuid::new_v4();
  c.patient_code = std::move(patient_code);
  return c;
}

// Returns the first match in case order; a role held by several scans needs scans_of.
const Scan* Case::scan(ScanRole role) const {
  for (const Scan& s : scans)
    if (s.role == role) return &s;
  return nullptr;
}

const Scan* Case::scan_by_id(const Uuid& id) const {
  for (const Scan& s : scans)
    if (s.id == id) return &s;
  return nullptr;
}

std::vector<const Scan*> Case::scans_of(ScanRole role) const {
  std::vector<const Scan*> out;
  for (const Scan& s : scans)
    if (s.role == role) out.push_back(&s);
  return out;
}

const ModuleState* CaseState::module(std::string_view id) const {
  auto it = modules.find(std::string(id));
  return it == modules.end() ? nullptr : &it->second;
}

ModuleState* CaseState::module_mut(std::string_view id) {
  auto it = modules.find(std::string(id));
  return it == modules.end() ? nullptr : &it->second;
}

// Replaces a state already stored under the id, which destroys the old data and invalidates
// pointers obtained from its downcast_ref or downcast_mut.
void CaseState::set_module(std::string id, ModuleState state) { modules.insert_or_assign(std::move(id), std::move(state)); }

// The set collapses meshes named twice, by two scans or by a scan and a module.
BlobSet CaseState::referenced_blobs() const {
  BlobSet out;
  out.reserve(case_.scans.size());
  for (const Scan& s : case_.scans) out.insert(s.mesh);
  for (const auto& [id, m] : modules)
    for (const BlobRef& r : m.data().referenced_blobs()) out.insert(r);
  return out;
}

uint64_t CaseState::approx_bytes_without_blobs() const {
  // Two scans and no modules give 248 + 272 = 520.
  uint64_t n = 248 + 136 * static_cast<uint64_t>(case_.scans.size());
  for (const auto& [id, m] : modules) n += m.data().approx_bytes();
  return n;
}

}  // namespace qv_case
