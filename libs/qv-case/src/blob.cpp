/*
 * Names a mesh by the BLAKE3 hash of its encoded bytes and keeps meshes in a map under that name.
 * insert wraps a mesh in a shared pointer and passes it to insert_arc, which hashes it, so equal
 * encodings share one entry. A lookup miss is null from get and an error from require. JSON
 * strings go through from_key to from_hex, so values and member names obey one rule.
 */
#include "qv_case/blob.hpp"

#include <algorithm>

#include "qv_base/blake3.hpp"
#include "qv_mesh/qvm.hpp"

namespace qv_case {

BlobRef BlobRef::of_bytes(std::span<const uint8_t> bytes) { return BlobRef(qv_base::blake3(bytes)); }

BlobRef BlobRef::of_mesh(const qv_mesh::TriMesh& mesh) {
  const std::vector<uint8_t> bytes = qv_mesh::qvm::encode(mesh);
  return of_bytes(bytes);
}

std::expected<BlobRef, CaseError> BlobRef::from_hex(std::string_view text) {
  auto fail = [&] { return std::unexpected(CaseError::invalid_blob_ref(std::string(text))); };
  // The length check keeps the index 2 * i + 1, which reaches 63, inside the text.
  if (text.size() != 64) return fail();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < 32; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail();
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return BlobRef(b);
}

std::string BlobRef::to_hex() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = hex[bytes_[i] >> 4];
    out[2 * i + 1] = hex[bytes_[i] & 15];
  }
  return out;
}

std::string BlobRef::debug() const { return "BlobRef(" + to_hex().substr(0, 12) + ")"; }

BlobRef BlobStore::insert(qv_mesh::TriMesh mesh) {
  return insert_arc(std::make_shared<const qv_mesh::TriMesh>(std::move(mesh)));
}

BlobRef BlobStore::insert_arc(MeshPtr mesh) {
  const BlobRef ref = BlobRef::of_mesh(*mesh);
  // A ref already present keeps its stored mesh and the new one is dropped; the hash is taken
  // first because this call may move the pointer away.
  blobs.try_emplace(ref, std::move(mesh));
  return ref;
}

// Stores without hashing, so the caller must already know that ref is the mesh's hash; unlike
// insert_arc it replaces an existing entry.
void BlobStore::insert_verified(const BlobRef& ref, MeshPtr mesh) { blobs.insert_or_assign(ref, std::move(mesh)); }

MeshPtr BlobStore::get(const BlobRef& ref) const {
  auto it = blobs.find(ref);
  return it == blobs.end() ? nullptr : it->second;
}

std::expected<MeshPtr, CaseError> BlobStore::require(const BlobRef& ref) const {
  auto it = blobs.find(ref);
  if (it == blobs.end()) return std::unexpected(CaseError::missing_blob(ref));
  return it->second;
}

void BlobStore::retain_only(const BlobSet& keep) {
  std::erase_if(blobs, [&](const auto& kv) { return !keep.contains(kv.first); });
}

std::string BlobStore::debug() const {
  std::vector<BlobRef> refs;
  refs.reserve(blobs.size());
  for (const auto& kv : blobs) refs.push_back(kv.first);
  // Sorted so that the text does not depend on the map's iteration order.
  std::sort(refs.begin(), refs.end());
  std::string out = "BlobStore { blobs: [";
  for (size_t i = 0; i < refs.size(); ++i) out += (i ? ", " : "") + refs[i].debug();
  return out + "] }";
}

}  // namespace qv_case

namespace qv_json {

Result<qv_case::BlobRef> Codec<qv_case::BlobRef>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return KeyCodec<qv_case::BlobRef>::from_key(v.get_ref<const std::string&>());
}

Result<qv_case::BlobRef> KeyCodec<qv_case::BlobRef>::from_key(const std::string& k) {
  auto r = qv_case::BlobRef::from_hex(k);
  if (!r) return std::unexpected(r.error().as_json());
  return *r;
}

}  // namespace qv_json
