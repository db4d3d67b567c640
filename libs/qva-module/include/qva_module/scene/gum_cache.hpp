#pragma once
// The gum skinning weights of a gum mesh and tooth list, computed once and
// shared: on the calling thread when the caller waits, else on a worker
// thread "qv-gum-weights" while the caller is told they are pending.
#include <memory>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/fdi.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/gingiva/surface.hpp"
#include "qva_algo/gingiva/weights.hpp"
#include "qva_module/scene/slot_cache.hpp"

namespace qva_module::scene {

using qv_case::BlobRef;
using qv_case::Fdi;
using qv_case::MeshPtr;

// Immutable once made; shared by every user.
struct GumPrep {
  qva_algo::gingiva::GumSurface surface;
  qva_algo::gingiva::DeformPrep prep;
  qva_algo::gingiva::GumWeights weights;
};

// The gum mesh and the tooth list in the caller's order (another order is
// another key).
struct GumKey {
  BlobRef blob;
  std::vector<Fdi> teeth;
  bool operator==(const GumKey&) const = default;
};

// Absent when the mesh makes no gum surface (no per-vertex flags).
std::shared_ptr<const GumPrep> compute(const qv_mesh::TriMesh& mesh, const std::vector<Fdi>& teeth);

class GumCache {
 public:
  static constexpr size_t kCapacity = 4;
  using Cache = cache::SlotCache<GumKey, GumPrep>;

  explicit GumCache(cache::ThreadStart start = cache::start_named) : cache_(kCapacity, "qv-gum-weights", std::move(start)) {}

  // With `wait` never pending.
  cache::Lookup<GumPrep> get(const BlobRef& blob, MeshPtr mesh, const std::vector<Fdi>& teeth, bool wait);
  void join() { cache_.join(); }
  const Cache& slots() const { return cache_; }

 private:
  Cache cache_;
};

}  // namespace qva_module::scene
