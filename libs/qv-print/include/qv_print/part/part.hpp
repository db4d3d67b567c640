#pragma once
// The print part values shared by orientation, supports and slicing.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_print::part {

using Quat = std::array<float, 4>;  // x, y, z, w
using Vec3f = qv_mesh::Vec3f;

inline constexpr Quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// Build orientation: rotation applied before placing, then the lowest point
// lifted to `lift_mm` above the plate.
struct Orientation {
  Quat rotation = kIdentity;
  float lift_mm = 0.0f;
  // Float equality: +0 equals -0, a NaN equals nothing.
  bool operator==(const Orientation&) const = default;
};

struct PrintPart {
  std::string id;
  qv_mesh::TriMesh mesh;
  std::optional<std::vector<bool>> fitting;
};

struct Strut {
  Vec3f tip{};
  Vec3f foot{};
  float tip_d_mm = 0.0f;
  float shaft_d_mm = 0.0f;
  bool operator==(const Strut&) const = default;
};

struct SupportSet {
  std::vector<Strut> struts;
  qv_mesh::TriMesh raft;
  std::vector<qv_mesh::TriMesh> strut_meshes;
  bool operator==(const SupportSet&) const = default;
};

// A supported part seen from above, for the plate layout: the convex hull
// of the x and y of the part and its supports, and their highest z.
struct Footprint {
  std::string id;
  std::vector<std::array<float, 2>> points;
  float height_mm = 0.0f;
  bool operator==(const Footprint&) const = default;
};

// A supported part on a plate: turned by whole quarter turns about z, then
// shifted by `offset_mm`.
struct PlacedPart {
  std::string id;
  qv_mesh::TriMesh mesh;
  std::vector<qv_mesh::TriMesh> supports;  // strut solids, then the raft
  std::array<float, 2> offset_mm{};
};

// One quarter turn takes (x, y) to (-y, x); positions and normals turn, only
// positions are shifted.
void turn_and_shift(qv_mesh::TriMesh& mesh, uint8_t quarter_turns, std::array<float, 2> offset);

// A part file by its extension (stl, obj, ply in any case), corners welded
// only where exactly equal; not rescaled, not repaired.
qv_mesh::MeshResult<qv_mesh::TriMesh> read_mesh(const std::filesystem::path& path);

// The JSON value of a record with every f32 widened to f64 as it is (0.1f
// becomes 0.10000000149011612), as the print files and commands report them.
class WideSink final : public qv_json::Sink {
 public:
  void begin_object() override { inner_.begin_object(); }
  void end_object() override { inner_.end_object(); }
  void begin_array() override { inner_.begin_array(); }
  void end_array() override { inner_.end_array(); }
  void key(std::string_view k, qv_json::KeyKind kind) override { inner_.key(k, kind); }
  void null() override { inner_.null(); }
  void boolean(bool b) override { inner_.boolean(b); }
  void integer(int64_t v) override { inner_.integer(v); }
  void uinteger(uint64_t v) override { inner_.uinteger(v); }
  void number(double v) override { inner_.number(v); }
  void number(float v) override { inner_.number(double(v)); }
  void string(std::string_view s) override { inner_.string(s); }
  qv_json::Result<qv_json::Value> take() {
    if (failed()) return std::unexpected(*failed());
    if (inner_.failed()) return std::unexpected(*inner_.failed());
    return inner_.take();
  }

 private:
  qv_json::ValueSink inner_;
};

template <class T>
qv_json::Result<qv_json::Value> to_json(const T& v) {
  WideSink s;
  qv_json::write(s, v);
  return s.take();
}

inline auto json_record(qv_json::Tag<Orientation>) {
  using qv_json::field;
  return qv_json::record<Orientation>("Orientation", field("rotation", &Orientation::rotation),
                                      field("lift_mm", &Orientation::lift_mm));
}
inline auto json_record(qv_json::Tag<Strut>) {
  using qv_json::field;
  return qv_json::record<Strut>("Strut", field("tip", &Strut::tip), field("foot", &Strut::foot),
                                field("tip_d_mm", &Strut::tip_d_mm), field("shaft_d_mm", &Strut::shaft_d_mm));
}

// Rotates positions and, when present, normals in place.
void rotate_mesh(qv_mesh::TriMesh& mesh, const Quat& q);

// q v q^-1 in single precision: (w^2 - u.u) v + 2 (u.v) u + 2 w (u x v).
Vec3f rotate(const Quat& q, const Vec3f& v);
// a * b: b applied first, then a.
Quat mul(const Quat& a, const Quat& b);
// Each component divided by the length.
Quat normalized(const Quat& q);

}  // namespace qv_print::part
