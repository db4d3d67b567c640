/*
 * Implements the scene's Binder interface on top of the binding algorithm and this command's own
 * view key and stage movements. The scene code sees only an opaque Binding, which bind creates and
 * deform later unpacks.
 */
#include "qva_module/commands/aligner_view/binder.hpp"

#include "qva_algo/aligner_view/binding.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"

namespace qva_module::commands::aligner_view {

namespace {

namespace algo = qva_algo::aligner_view;
using aligner_scene::Binding;
using aligner_scene::Movements;

// Hides the algorithm's binding behind the scene's base type, so only this binder needs to know
// its contents.
struct Bound final : Binding {
  algo::Binding inner;
  explicit Bound(algo::Binding b) : inner(std::move(b)) {}
};

class ViewBinder final : public aligner_scene::Binder {
 public:
  std::string view_key(const qv_case::CaseState& state, const AlignersState& s) const override {
    return aligner_view::view_key(state, s);
  }
  Movements stage_deltas(const AlignersState& s, qv_case::ScanRole arch, uint32_t stage) const override {
    // The bite scan carries no teeth of its own, so it has no movements.
    if (arch == qv_case::ScanRole::Bite) return {};
    return aligner_view::stage_deltas(s, arch == qv_case::ScanRole::Upper ? Arch::Upper : Arch::Lower, stage);
  }
  Movements relative(const Movements& now, const Movements& base) const override { return algo::relative(now, base); }
  std::shared_ptr<const Binding> bind(std::span<const qv_mesh::Vec3f> aligner, std::span<const qv_case::Fdi> teeth,
                                      std::span<const qva_algo::Vec3> targets,
                                      std::span<const float> weights) const override {
    auto b = algo::bind(aligner, algo::BindModel{teeth, targets, weights});
    if (!b) return nullptr;
    return std::make_shared<const Bound>(std::move(*b));
  }
  std::vector<qv_mesh::Vec3f> deform(const Binding& binding, const Movements& movements) const override {
    // A binding made by another Binder yields no positions, which the scene code takes as nothing
    // to draw.
    const auto* b = dynamic_cast<const Bound*>(&binding);
    if (!b) return {};
    return algo::deform(b->inner, movements);
  }
};

}  // namespace

std::shared_ptr<const aligner_scene::Binder> binder() {
  // Created on the first call and shared by later callers; the class has no mutable state.
  static const std::shared_ptr<const aligner_scene::Binder> b = std::make_shared<ViewBinder>();
  return b;
}

}  // namespace qva_module::commands::aligner_view
