/*
 * Computes, once per gum mesh and list of teeth, the data needed to move the gum along with the
 * teeth, and keeps it in a cache whose work can run in the background.
 */
#include "qva_module/scene/gum_cache.hpp"

#include "qva_algo/gingiva/params.hpp"

namespace qva_module::scene {

std::shared_ptr<const GumPrep> compute(const qv_mesh::TriMesh& mesh, const std::vector<Fdi>& teeth) {
  auto surface = qva_algo::gingiva::GumSurface::from_mesh(mesh);
  if (!surface) return nullptr;
  // The prep is derived from the weights, so it must be built before they are moved into the
  // result.
  auto weights = qva_algo::gingiva::gum_weights(*surface, teeth, qva_algo::gingiva::Params{});
  auto prep = qva_algo::gingiva::deform_prep(weights);
  return std::make_shared<const GumPrep>(GumPrep{std::move(*surface), std::move(prep), std::move(weights)});
}

// The teeth are part of the key, so the same gum with another tooth list is computed anew. The
// inner function holds its own copies of mesh and teeth because it may run after this call has
// returned; a null mesh gives a null result.
cache::Lookup<GumPrep> GumCache::get(const BlobRef& blob, MeshPtr mesh, const std::vector<Fdi>& teeth, bool wait) {
  return cache_.get(
      GumKey{blob, teeth},
      [&]() -> std::optional<Cache::Compute> {
        return Cache::Compute([mesh, teeth]() -> std::shared_ptr<const GumPrep> {
          return mesh ? compute(*mesh, teeth) : nullptr;
        });
      },
      wait);
}

}  // namespace qva_module::scene
