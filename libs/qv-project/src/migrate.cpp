/*
 * Upgrades the raw JSON of an old project before it is read into types, so the typed readers only
 * meet the current layout.
 */
#include "qv_project/migrate.hpp"

namespace qv_project {

std::expected<void, std::string> v0_to_v1(qv_json::Value& manifest, qv_json::Value& case_doc) {
  if (!case_doc.is_object()) return std::unexpected(std::string("case is not an object"));
  if (auto it = case_doc.find("patient"); it != case_doc.end()) {
    // The value is moved out before erase invalidates the iterator. If patient_code already exists
    // it wins, and the old patient value is dropped.
    qv_json::Value patient = std::move(*it);
    case_doc.erase(it);
    if (!case_doc.contains("patient_code")) case_doc["patient_code"] = std::move(patient);
  }
  if (!manifest.is_object()) return std::unexpected(std::string("manifest is not an object"));
  if (!manifest.contains("units")) manifest["units"] = "mm";
  return {};
}

std::expected<void, QvprjError> migrate_container(qv_json::Value& manifest, qv_json::Value& case_doc, uint32_t from) {
  if (from != 0) return {};
  if (auto r = v0_to_v1(manifest, case_doc); !r) return std::unexpected(QvprjError::migration("project", 0, r.error()));
  // Set only after the step succeeded, so a failed migration never carries the new version number.
  manifest["format_version"] = 1;
  return {};
}

}  // namespace qv_project
