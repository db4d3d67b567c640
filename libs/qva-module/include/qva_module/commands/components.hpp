#pragma once
// `aligners.components.transform`: move, turn or scale one component (a
// tooth, the gingiva of an arch, a scan) as one undo step, keeping each
// scan's total move since import and each tooth's size since it was built.
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/pose.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_module/manual/adjust.hpp"

namespace qva_module::commands::components {

using qv_case::Pose;
using qv_command::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

enum class Kind : uint8_t { Tooth, Gingiva, Scan };
constexpr auto json_enum(qv_json::Tag<Kind>) {
  return qv_json::enumeration<Kind>("Kind", {{Kind::Tooth, "tooth"}, {Kind::Gingiva, "gingiva"}, {Kind::Scan, "scan"}});
}

struct TransformParams {
  std::optional<Kind> component;
  std::optional<uint8_t> fdi;
  std::optional<Arch> arch;
  std::optional<std::string> scan_id;
  std::optional<uint32_t> stage;
  std::optional<manual::adjust::PoseDelta> move;
  std::optional<double> scale;
  bool absolute = false;
  bool reset = false;
  bool operator==(const TransformParams&) const = default;
};
inline auto json_record(qv_json::Tag<TransformParams>) {
  using namespace qv_json;
  using S = TransformParams;
  return record<S>("TransformParams", optional_field("component", &S::component), optional_field("fdi", &S::fdi),
                   optional_field("arch", &S::arch), optional_field("scan_id", &S::scan_id),
                   optional_field("stage", &S::stage), optional_field("move", &S::move),
                   optional_field("scale", &S::scale), field_or("absolute", &S::absolute, false),
                   field_or("reset", &S::reset, false));
}

// What a component has now and the total it will have.
struct Plan {
  Pose before, after;
  // Base: the identity with `absolute` or `reset`, else `before`; after = move × base.
  static Plan make(const Pose& before, const std::optional<Pose>& move, bool absolute, bool reset);
};

std::vector<qv_module_api::CommandSpec> specs();
qv_json::Value transform_schema();
CommandResult<RunOutput> run_transform(const qv_case::CaseState& state, const qv_json::Value& params,
                                       const qv_jobs::JobCtx& ctx);

// {translation_mm, rotation_deg, pose}.
qv_json::Value pose_json(const Pose& p);
// Every vertex c + (p - c) × factor about the mean c of the vertices.
qv_mesh::TriMesh scaled_about_centre(const qv_mesh::TriMesh& mesh, double factor);

}  // namespace qva_module::commands::components
