#pragma once
// The tooth brush (paint, erase or fill tooth colours on one arch) and the
// cleaning of tooth borders, with the bookkeeping both share: which teeth
// changed and which of them were already built.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"

namespace qva_module::manual::brush {

using qv_case::Fdi;
using qv_command::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using P3 = std::array<double, 3>;

enum class BrushMode : uint8_t { Paint, Erase, Fill };
constexpr auto json_enum(qv_json::Tag<BrushMode>) {
  return qv_json::enumeration<BrushMode>("BrushMode",
                                         {{BrushMode::Paint, "paint"}, {BrushMode::Erase, "erase"}, {BrushMode::Fill, "fill"}});
}

struct BrushParams {
  std::optional<Arch> arch;
  uint8_t label = 0;
  BrushMode mode = BrushMode::Paint;
  std::vector<uint32_t> vertices;
  std::optional<P3> centre;
  std::optional<double> radius_mm;
  std::vector<P3> stroke;
  std::optional<P3> view_dir;
  std::optional<uint32_t> vertex;
  std::optional<uint8_t> only_over;
  bool operator==(const BrushParams&) const = default;
};
inline auto json_record(qv_json::Tag<BrushParams>) {
  using namespace qv_json;
  using S = BrushParams;
  return record<S>("BrushParams", optional_field("arch", &S::arch), field_or("label", &S::label, uint8_t{0}),
                   field_or("mode", &S::mode, BrushMode::Paint), field_or_empty("vertices", &S::vertices),
                   optional_field("centre", &S::centre), optional_field("radius_mm", &S::radius_mm),
                   field_or_empty("stroke", &S::stroke), optional_field("view_dir", &S::view_dir),
                   optional_field("vertex", &S::vertex), optional_field("only_over", &S::only_over));
}

struct CleanParams {
  std::optional<Arch> arch;
  std::optional<uint8_t> fdi;
  uint32_t rings = 1;
  bool operator==(const CleanParams&) const = default;
};
inline auto json_record(qv_json::Tag<CleanParams>) {
  using namespace qv_json;
  using S = CleanParams;
  return record<S>("CleanParams", optional_field("arch", &S::arch), optional_field("fdi", &S::fdi),
                   field_or("rings", &S::rings, uint32_t{1}));
}

qv_json::Value brush_schema();
qv_json::Value clean_schema();

CommandResult<RunOutput> run_brush(const qv_case::CaseState& state, const BrushParams& p, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_clean(const qv_case::CaseState& state, const CleanParams& p, const qv_jobs::JobCtx& ctx);

// Both labels of every position (up to the shorter list) that changed,
// valid tooth numbers only.
std::set<Fdi> changed_teeth(std::span<const uint16_t> before, std::span<const uint16_t> after);
// Marks the changed teeth that were measured or closed as changed by hand;
// returns them ascending.
std::vector<Fdi> mark_dirty(qva_model::AlignersState& s, const std::set<Fdi>& changed);

}  // namespace qva_module::manual::brush
