#pragma once
// The case library's error and its message domain.
#include <cstdint>
#include <string>

#include "qv_case/blob_ref.hpp"
#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"

namespace qv_i18n {
class DomainLoader;
}

namespace qv_case {

enum class CaseErrorKind { InvalidFdi, InvalidBlobRef, MissingBlob, InvalidRotation, Json };

struct CaseError {
  CaseErrorKind kind = CaseErrorKind::Json;
  uint8_t fdi = 0;          // InvalidFdi
  std::string text;         // InvalidBlobRef: the rejected text
  BlobRef blob;             // MissingBlob
  Quat quat{};              // InvalidRotation: x, y, z, w as given
  qv_json::JsonError json;  // Json: shown unchanged

  static CaseError invalid_fdi(uint8_t n);
  static CaseError invalid_blob_ref(std::string text);
  static CaseError missing_blob(const BlobRef& r);
  static CaseError invalid_rotation(const Quat& q);
  static CaseError from_json(qv_json::JsonError e);

  // "invalid FDI tooth number: 19", "invalid blob reference: \"abc\"",
  // "missing blob <hex>", "invalid rotation [0.0, 0.0, 0.0, 0.0]: not a
  // non-zero finite quaternion", or the JSON error's own text.
  std::string message() const;
  std::string debug() const;
  // The reading error a validating JSON reader fails with: the same text.
  qv_json::JsonError as_json() const { return kind == CaseErrorKind::Json ? json : qv_json::JsonError{message()}; }
  bool operator==(const CaseError&) const = default;
};

// The "qv-case" message domain, registered with the translation registry on
// the first call (once per process, from any thread); every operation that
// produces a message calls it first.
const qv_i18n::DomainLoader& loader();

}  // namespace qv_case
