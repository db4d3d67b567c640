#pragma once
// A case as raster items: its scans placed by their import transforms, the
// scene entries of a module standing in for scans of their roles, all in
// world coordinates; and a render request turned into PNG bytes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_raster/raster.hpp"
#include "qv_raster/request.hpp"
#include "qv_scene/scene.hpp"

namespace qv_raster {

// The colour of scans without labels to show.
inline constexpr qv_scene::Color kScanColor{0.93f, 0.91f, 0.84f, 1.0f};

namespace case_render {

qv_scene::LabelPalette label_palette();

// Scan items first (case order), then mesh entries (entry order). Items
// borrow their meshes from the state and the entries.
std::vector<Item> case_items_with(const qv_case::CaseState& state, const LabelledBlobs& labelled,
                                  const std::optional<std::vector<qv_case::ScanRole>>& visible,
                                  std::span<const qv_scene::SceneEntry> entries);
std::vector<Item> case_items(const qv_case::CaseState& state, const LabelledBlobs& labelled,
                             const std::optional<std::vector<qv_case::ScanRole>>& visible);

// The view the request renders with: an automatic occlusal view turns to
// occlusal_lower when the labelled vertices (or, without a telling label,
// the shown scans) say that a lower arch is shown.
View effective_view(const RenderRequest& request, const qv_case::CaseState& state, std::span<const Item> items);

}  // namespace case_render

}  // namespace qv_raster
