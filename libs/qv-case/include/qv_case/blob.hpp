#pragma once
// Content-addressed mesh store: every mesh of a case is kept once, under the
// BlobRef of its QVM1 bytes, and shared by every copy of the store.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_case/blob_ref.hpp"
#include "qv_case/lib.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_case {

using MeshPtr = std::shared_ptr<const qv_mesh::TriMesh>;
using BlobSet = std::unordered_set<BlobRef>;

class BlobStore {
 public:
  using Map = std::unordered_map<BlobRef, MeshPtr>;

  // Takes the mesh over; returns its reference.
  BlobRef insert(qv_mesh::TriMesh mesh);
  // Keeps the stored pointer when the reference is already held.
  BlobRef insert_arc(MeshPtr mesh);
  // Stores under the caller's reference without hashing (the project loader
  // has checked it); replaces an entry with that reference.
  void insert_verified(const BlobRef& ref, MeshPtr mesh);

  MeshPtr get(const BlobRef& ref) const;
  std::expected<MeshPtr, CaseError> require(const BlobRef& ref) const;
  bool contains(const BlobRef& ref) const { return blobs.contains(ref); }
  // Every entry, in no particular order: sort by BlobRef for a stable one.
  const Map& iter() const { return blobs; }
  size_t size() const { return blobs.size(); }
  void retain_only(const BlobSet& keep);

  // "BlobStore { blobs: [BlobRef(...), ...] }", references ascending.
  std::string debug() const;

  Map blobs;
};

}  // namespace qv_case

namespace qv_json {

// A BlobRef is its hex text; reading accepts either case.
template <>
struct Codec<qv_case::BlobRef> {
  static void write(Sink& s, const qv_case::BlobRef& r) { s.string(r.to_hex()); }
  static Result<qv_case::BlobRef> read(const Value& v);
};

template <>
struct KeyCodec<qv_case::BlobRef> {
  static constexpr KeyKind kind = KeyKind::Text;
  static std::string to_key(const qv_case::BlobRef& r) { return r.to_hex(); }
  static Result<qv_case::BlobRef> from_key(const std::string& k);
};

}  // namespace qv_json
