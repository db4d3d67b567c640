#pragma once
// The case at one stage as the views draw it: each closed crown where the
// plan puts it, each arch's gum deformed to follow its moving teeth, and the
// study models; plus the study-model view of a finished scene.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_scene/scene.hpp"
#include "qva_model/state.hpp"
#include "qva_module/scene/gum_cache.hpp"

namespace qva_module::scene {

using qv_scene::SceneEntry;

inline constexpr qv_scene::Color kGumColor{0.86f, 0.45f, 0.47f, 1.0f};
inline constexpr qv_scene::Color kStudyModelColor{0.90f, 0.88f, 0.82f, 1.0f};
// The aligner overlay: with `pickable` false this colour is how the
// study-model view tells it apart; it must stay exactly this value.
inline constexpr qv_scene::Color kAlignerColor{0.72f, 0.90f, 1.0f, 0.35f};

struct Built {
  std::vector<SceneEntry> entries;
  bool ready = true;  // false: some gum was left undeformed, its weights pending
};

// Upper for quadrants 1, 2, 5, 6; the bite matches no tooth.
bool tooth_in(Fdi tooth, qv_case::ScanRole role);

// The aligner state's stage with this index; none for no stage, stage 0 or
// an index no stage has.
const qva_model::Stage* stage_record(const qva_model::AlignersState& s, std::optional<uint32_t> stage);
// Per crowned tooth with a stage pose S and a tooth frame (rest pose R):
// R ∘ S ∘ R⁻¹. Empty without a stage record.
std::map<Fdi, qv_case::Pose> world_poses(const qva_model::AlignersState& s, const qva_model::Stage* stage);

Built built_scene(const qv_case::CaseState& state, std::optional<uint32_t> stage, GumCache& gums, bool wait);

// Whether the entry draws one of the case's study models (its role's model
// blob is the entry's mesh).
bool is_study_model(const qva_model::AlignersState& s, const SceneEntry& e);
// Study models removed; with `drawn`, each arch whose model the case holds
// is shown by that model instead of its entries (aligner overlays stay).
std::vector<SceneEntry> study_models_drawn(const qv_case::CaseState& state, std::vector<SceneEntry> entries,
                                           bool drawn);

}  // namespace qva_module::scene
