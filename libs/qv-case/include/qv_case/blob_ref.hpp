#pragma once
// BlobRef: the BLAKE3 digest of a mesh's QVM1 bytes, the name under which a
// case keeps the mesh. Include "qv_case/blob.hpp" to use it.
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qv_mesh/mesh.hpp"

namespace qv_case {

struct CaseError;

class BlobRef {
 public:
  BlobRef() = default;
  explicit BlobRef(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}

  static BlobRef of_bytes(std::span<const uint8_t> bytes);
  // of_bytes of the mesh's QVM1 encoding; vertex colours take no part.
  static BlobRef of_mesh(const qv_mesh::TriMesh& mesh);
  // Exactly 64 hex digits of either case, else InvalidBlobRef holding the text.
  static std::expected<BlobRef, CaseError> from_hex(std::string_view text);

  // 64 lower-case hex digits; also the display form.
  std::string to_hex() const;
  // "BlobRef(" + first 12 hex digits + ")"
  std::string debug() const;
  const std::array<uint8_t, 32>& bytes() const { return bytes_; }

  auto operator<=>(const BlobRef&) const = default;

 private:
  std::array<uint8_t, 32> bytes_{};
};

}  // namespace qv_case

template <>
struct std::hash<qv_case::BlobRef> {
  size_t operator()(const qv_case::BlobRef& r) const noexcept {
    // The bytes are a cryptographic digest: any eight of them are uniform.
    size_t h;
    std::memcpy(&h, r.bytes().data(), sizeof h);
    return h;
  }
};
