#pragma once
// The region of a tooth on its scan: the record read from the module's
// tooth-region query, the query's cache, the dimmed scan colours and the
// margin line over the view.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_scene/scene.hpp"
#include "qv_ui/core/painter.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace {

inline constexpr std::string_view kToothRegionCommand = "aligners.manual.tooth-region";

struct RegionStats {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  double area_mm2 = 0;
  double width_mm = 0;
};

struct MarginLine {
  std::vector<std::array<float, 3>> points;  // scan coordinates
  bool closed = false;
};

struct RegionData {
  uint8_t fdi = 0;
  StateRef state;  // the case version it was computed from
  std::optional<std::string> error;
  uint64_t vertices = 0;
  std::optional<RegionStats> stats;
  std::vector<MarginLine> margins;
  double margin_length_mm = 0;

  static RegionData from_output(const StatePtr& state, uint8_t fdi, const qv_json::Value& output);
};

// The workspace's `region` field: whether the region is shown, the region
// last queried and the query still running.
struct RegionState {
  bool shown = false;
  std::shared_ptr<const RegionData> cached;
  struct Pending {
    uint8_t fdi = 0;
    StateRef state;
    qv_jobs::JobHandle<RegionData> job;
  };
  std::optional<Pending> pending;
  uint64_t queries = 0;  // runs of the query
};

namespace region {

// The region of the selected tooth, querying the module at most once per
// tooth and case version. On full scans the query takes hundreds of
// milliseconds (see the benchmark), so with a job pool it runs there and
// this answers none until it has ended (`region.pending` is set: ask for
// another frame); without a pool it runs at once. `spec` is the module's
// tooth-region command, or null.
std::shared_ptr<const RegionData> region_data(RegionState& region, const std::optional<Component>& selected,
                                              const StatePtr& state, const qv_module_api::CommandSpec* spec,
                                              qv_jobs::JobSystem* jobs = nullptr);

// Per-vertex colours of a labelled scan: the kept tooth in its palette
// colour, everything else dimmed towards grey.
std::vector<qv_scene::Color> region_colors(std::span<const uint16_t> labels, const qv_scene::LabelPalette& palette,
                                           std::optional<uint16_t> kept);

// The margin polylines over the view, outline first; segments with an end
// behind the eye are left out.
void paint_margin(qv_ui::Painter& painter, const qv_viewport::Viewport& viewport, const qv_viewport::Rect& rect,
                  std::span<const MarginLine> margins, const qv_viewport::Mat4& transform, qv_ui::Color color);

}  // namespace region
}  // namespace qv_workspace
