/*
 * Registers the embedded message texts of the case library and defines its error values. Each
 * CaseError factory sets a kind together with the one field that belongs to it, and message() and
 * debug() switch on the kind to read that field back. Unlike import errors, these texts are fixed
 * English and do not go through the translation registry.
 */
#include "qv_case/lib.hpp"

#include "qv_base/numtext.hpp"
#include "qv_case_ftl.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_case {

// The static reference makes registration happen once, on the first call, even with several
// threads; later calls cost next to nothing, so entry points can call it freely.
const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-case", ftl_files());
  return l;
}

CaseError CaseError::invalid_fdi(uint8_t n) {
  CaseError e;
  e.kind = CaseErrorKind::InvalidFdi;
  e.fdi = n;
  return e;
}

CaseError CaseError::invalid_blob_ref(std::string text) {
  CaseError e;
  e.kind = CaseErrorKind::InvalidBlobRef;
  e.text = std::move(text);
  return e;
}

CaseError CaseError::missing_blob(const BlobRef& r) {
  CaseError e;
  e.kind = CaseErrorKind::MissingBlob;
  e.blob = r;
  return e;
}

CaseError CaseError::invalid_rotation(const Quat& q) {
  CaseError e;
  e.kind = CaseErrorKind::InvalidRotation;
  e.quat = q;
  return e;
}

CaseError CaseError::from_json(qv_json::JsonError j) {
  CaseError e;
  e.kind = CaseErrorKind::Json;
  e.json = std::move(j);
  return e;
}

namespace {
// Lists the four components in stored order, with the scalar part last.
std::string quat_list(const Quat& q) {
  std::string out = "[";
  for (size_t i = 0; i < 4; ++i) out += (i ? ", " : "") + qv_base::num_debug(q[i]);
  return out + "]";
}
}  // namespace

std::string CaseError::message() const {
  switch (kind) {
    case CaseErrorKind::InvalidFdi: return "invalid FDI tooth number: " + std::to_string(fdi);
    // Quoted as a JSON string, so control characters or quotes in the bad input cannot garble the
    // message.
    case CaseErrorKind::InvalidBlobRef: return "invalid blob reference: " + qv_json::quoted(text);
    case CaseErrorKind::MissingBlob: return "missing blob " + blob.to_hex();
    case CaseErrorKind::InvalidRotation: return "invalid rotation " + quat_list(quat) + ": not a non-zero finite quaternion";
    case CaseErrorKind::Json: return json.message();
  }
  return {};
}

std::string CaseError::debug() const {
  switch (kind) {
    case CaseErrorKind::InvalidFdi: return "InvalidFdi(" + std::to_string(fdi) + ")";
    case CaseErrorKind::InvalidBlobRef: return "InvalidBlobRef(" + qv_json::quoted(text) + ")";
    case CaseErrorKind::MissingBlob: return "MissingBlob(" + blob.debug() + ")";
    case CaseErrorKind::InvalidRotation: return "InvalidRotation(" + quat_list(quat) + ")";
    case CaseErrorKind::Json: return "Json(" + json.debug() + ")";
  }
  return {};
}

}  // namespace qv_case
