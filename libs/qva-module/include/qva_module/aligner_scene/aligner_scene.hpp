#pragma once
// The aligner overlays of the scene: per arch the cached aligner nearest to
// the stage shown, deformed from its own stage to that one through a
// binding of its vertices to the teeth and gum. Bindings are computed once
// per aligner mesh and view key (BindCache, worker threads
// "qv-align-bind").
//
// The view key, the stage movements and the binding itself belong to the
// occlusal shaping; they reach the scene through `Binder`. Without a binder
// the scene shows no aligners.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_scene/scene.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state.hpp"
#include "qva_module/scene/gum_cache.hpp"
#include "qva_module/scene/slot_cache.hpp"

namespace qva_module::aligner_scene {

using qv_case::BlobRef;
using qv_case::Fdi;
using qv_case::Mat4;
using qv_case::MeshPtr;
using qv_scene::SceneEntry;
using Movements = std::map<Fdi, Mat4>;

// A binding of an aligner's vertices to teeth, made and read by a Binder.
struct Binding {
  virtual ~Binding() = default;
};

// What the occlusal shaping provides. Must be safe from several threads.
class Binder {
 public:
  virtual ~Binder() = default;
  // The content hash of everything that shapes the case's aligners.
  virtual std::string view_key(const qv_case::CaseState& state, const qva_model::AlignersState& s) const = 0;
  // Per crowned tooth of the arch, its movement at the stage.
  virtual Movements stage_deltas(const qva_model::AlignersState& s, qv_case::ScanRole arch, uint32_t stage) const = 0;
  // Per tooth of `now`: its matrix times the rigid inverse of its `base`.
  virtual Movements relative(const Movements& now, const Movements& base) const = 0;
  // None when no binding can be made. `weights` is row-major, one row per
  // target, one column per tooth of `teeth`.
  virtual std::shared_ptr<const Binding> bind(std::span<const qv_mesh::Vec3f> aligner, std::span<const Fdi> teeth,
                                              std::span<const qva_algo::Vec3> targets,
                                              std::span<const float> weights) const = 0;
  // The moved positions of the bound vertices, in vertex order.
  virtual std::vector<qv_mesh::Vec3f> deform(const Binding& binding, const Movements& movements) const = 0;
};

// Everything one binding is computed from, owned by the computation.
struct BindInput {
  std::vector<std::pair<Fdi, MeshPtr>> crowns;
  std::vector<Fdi> teeth;
  std::shared_ptr<const scene::GumPrep> gum;
  MeshPtr aligner;
  Movements base;
};

struct BindKey {
  BlobRef mesh;
  std::string view_key;
  bool operator==(const BindKey&) const = default;
};

// None when the gum's tooth list differs from the input's, a crown's tooth
// is not in it, the weight table or deformation lists do not fit the gum
// vertices, or the binder refuses.
std::shared_ptr<const Binding> compute(const Binder& binder, const BindInput& input);

class BindCache {
 public:
  static constexpr size_t kCapacity = 8;
  using Cache = cache::SlotCache<BindKey, Binding>;

  explicit BindCache(cache::ThreadStart start = cache::start_named)
      : cache_(kCapacity, "qv-align-bind", std::move(start)) {}

  // `input` runs only on a miss (under the lock); when it fails nothing is
  // added and the lookup is finished without a binding.
  template <class MakeInput>
  cache::Lookup<Binding> get(const BindKey& key, std::shared_ptr<const Binder> binder, MakeInput&& input, bool wait) {
    return cache_.get(
        key,
        [&]() -> std::optional<Cache::Compute> {
          std::optional<BindInput> in = input();
          if (!in) return std::nullopt;
          return Cache::Compute([binder, in = std::move(*in)]() { return compute(*binder, in); });
        },
        wait);
  }
  void join() { cache_.join(); }
  const Cache& slots() const { return cache_; }

 private:
  Cache cache_;
};

struct Entries {
  std::vector<SceneEntry> entries;  // upper before lower
  bool ready = true;  // false: an aligner was left out, its weights or binding pending
};

// Empty and ready without a binder, with aligners hidden or none cached.
Entries entries(const qv_case::CaseState& state, std::optional<uint32_t> stage, scene::GumCache& gums,
                BindCache& binds, const std::shared_ptr<const Binder>& binder, bool wait);

}  // namespace qva_module::aligner_scene
