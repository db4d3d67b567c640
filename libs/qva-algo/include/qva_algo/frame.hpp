#pragma once
// The reference frame of an arch scan and the world frame of the case.
//
// An ArchFrame has its origin between the last molars on the occlusal
// plane, `y` towards the incisors, `n` occlusal and x = y × n. It comes
// from the arch's tooth seeds when they are enough, else from a principal
// component analysis of the scan's points. `from_case` maps case
// coordinates to world coordinates: the arch centre at the origin, world
// -Y towards the incisors, +Z from the lower arch towards the upper one,
// +X to the patient's left.
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::frame {

using anatomy::Arch;
using qv_case::Mat4;
using qv_case::Pose;
using qva_model::Seed;

struct ArchFrame {
  Vec3 origin{};
  Vec3 x{};
  Vec3 y{};
  Vec3 n{};
  bool operator==(const ArchFrame&) const = default;
};

enum class FrameSource : uint8_t { Seeds, Mesh };

struct FrameInput {
  std::span<const Vec3> points;  // the arch scan's vertices, case coordinates
  std::span<const Seed> seeds;   // every seed of the case; the arch's are used
  Arch arch = Arch::Lower;
  bool flipped = false;  // the case records this scan's occlusal side as flipped
};

struct Output {
  Arch arch = Arch::Lower;
  FrameSource source = FrameSource::Seeds;
  ArchFrame arch_frame;  // after the flip
  Vec3 centre{};
  Pose from_case;
  bool already_aligned = false;
};

enum class FrameError : uint8_t { TooFewSeeds, OneSide, Degenerate, NoScan };
std::string_view message(FrameError e);

enum class Reference : uint8_t { Auto, Upper, Lower };

struct Params {
  Reference reference = Reference::Auto;
  bool operator==(const Params&) const = default;
};

struct PcaResult {
  Vec3 centre{};
  std::array<double, 3> variances{};  // descending, each >= 0
  std::array<Vec3, 3> axes{};         // in the order of the variances; right-handed
};

std::expected<Output, FrameError> run(const FrameInput& input);
// Seeds only: no mesh fallback.
std::expected<Output, FrameError> run_from_seeds(const FrameInput& input);
std::vector<Seed> arch_seeds(const FrameInput& input);
std::expected<ArchFrame, FrameError> arch_frame_from_seeds(std::span<const Seed> seeds, const Vec3& centroid);
// The frame and the arch centre.
std::expected<std::pair<ArchFrame, Vec3>, FrameError> arch_frame_from_mesh(std::span<const Vec3> points);
Vec3 arch_centre(const ArchFrame& frame, std::span<const Seed> seeds);
// The pose taking `centre` to the world origin with the arch on the world axes.
Pose world_delta(const ArchFrame& frame, Arch arch, const Vec3& centre);
// Rotation below 0.05 degrees and translation below 0.01 mm.
bool is_identity(const Pose& p);
std::optional<PcaResult> pca(std::span<const Vec3> points);
// Transposed rotation and -Rᵀt; the bottom row is not read.
Mat4 rigid_inverse(const Mat4& m);
// Rotation by `angle` radians about the axis (right-hand rule); identity
// for a zero axis.
Mat3 rot_axis_angle(const Vec3& axis, double angle);

// Reads {"reference": ...}; unknown and repeated keys are refused.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

}  // namespace qva_algo::frame

namespace qva_algo::frame {
constexpr auto json_enum(qv_json::Tag<FrameSource>) {
  return qv_json::enumeration<FrameSource>("FrameSource", {{FrameSource::Seeds, "seeds"}, {FrameSource::Mesh, "mesh"}});
}
constexpr auto json_enum(qv_json::Tag<Reference>) {
  return qv_json::enumeration<Reference>(
      "Reference", {{Reference::Auto, "auto"}, {Reference::Upper, "upper"}, {Reference::Lower, "lower"}});
}
inline auto json_record(qv_json::Tag<ArchFrame>) {
  using namespace qv_json;
  return record<ArchFrame>("ArchFrame", field("origin", &ArchFrame::origin), field("x", &ArchFrame::x),
                           field("y", &ArchFrame::y), field("n", &ArchFrame::n));
}
inline auto json_record(qv_json::Tag<Output>) {
  using namespace qv_json;
  return record<Output>("Output", field("arch", &Output::arch), field("source", &Output::source),
                        field("arch_frame", &Output::arch_frame), field("centre", &Output::centre),
                        field("from_case", &Output::from_case), field("already_aligned", &Output::already_aligned));
}
// The output as a JSON value (members sorted by name).
qv_json::Value to_json(const Output& o);
}  // namespace qva_algo::frame
