#pragma once
// Where one arch lies and the rigid motion that puts it on the world axes:
// the arch frame from the arch's seeds when they give one, else from the
// crowns of the scan. The patient-frame command has its own (frame::run).
#include <span>

#include "qv_json/json.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/autoseed/proposal.hpp"
#include "qva_algo/frame.hpp"

namespace qva_algo::autoseed {

enum class OrientSource : uint8_t { Seeds, Crowns };

struct Orientation {
  frame::Arch arch = frame::Arch::Upper;
  OrientSource source = OrientSource::Seeds;
  frame::ArchFrame arch_frame;
  Vec3 centre{};
  qv_case::Pose from_case;
  bool already_aligned = false;
  bool operator==(const Orientation&) const = default;
};

// `seeds`: every seed of the case, the arch's own are picked by quadrant;
// `occlusal_flipped` turns x and n of the frame over.
Result<Orientation> orient(std::span<const Vec3> vertices, std::span<const Tri> faces, std::span<const Seed> seeds,
                           frame::Arch arch, bool occlusal_flipped);

qv_json::Value to_json(const Orientation& o);
qv_json::Value orient_source_schema();

}  // namespace qva_algo::autoseed

namespace qva_algo::autoseed {
constexpr auto json_enum(qv_json::Tag<OrientSource>) {
  return qv_json::enumeration<OrientSource>("OrientSource",
                                            {{OrientSource::Seeds, "seeds"}, {OrientSource::Crowns, "crowns"}});
}
inline auto json_record(qv_json::Tag<Orientation>) {
  using namespace qv_json;
  return record_objects_only<Orientation>(
      "Orientation", field("arch", &Orientation::arch), field("source", &Orientation::source),
      field("arch_frame", &Orientation::arch_frame), field("centre", &Orientation::centre),
      field("from_case", &Orientation::from_case), field("already_aligned", &Orientation::already_aligned));
}
}  // namespace qva_algo::autoseed

namespace qv_json {
// Read from its text only; any other shape is refused as "enum OrientSource".
template <>
struct Codec<qva_algo::autoseed::OrientSource> {
  static void write(Sink& s, qva_algo::autoseed::OrientSource e) { s.string(text_of(e)); }
  static Result<qva_algo::autoseed::OrientSource> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "enum OrientSource"));
    return enum_from_text<qva_algo::autoseed::OrientSource>(v.get_ref<const std::string&>());
  }
};
}  // namespace qv_json
