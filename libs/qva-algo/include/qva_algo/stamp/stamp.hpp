#pragma once
// Stamping a text label into a stage model (embossed) or a printed shell
// (engraved): the stamping surface, site search, label solid, text distance
// field, local method and the driver with its distance-field method.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/stamp/label.hpp"
#include "qva_algo/stamp/params.hpp"
#include "qva_algo/stamp/text.hpp"

namespace qva_algo::stamp {

using Vec2 = text::Vec2;
using Tri = std::array<uint32_t, 3>;

namespace place {

struct Frame {
  Vec3 dir{};    // rays are cast along it from the label plane
  Vec3 up{};     // top of the text
  Vec3 right{};  // reading direction
};

struct Hit {
  uint32_t tri = 0;
  double t = 0.0;
  std::array<float, 3> bary{};
};

// The read-only stamping surface of one mesh (borrowed).
class Surface {
 public:
  static std::expected<Surface, StampError> make(const qv_mesh::TriMesh& mesh);
  const qv_mesh::TriMesh& mesh() const { return *mesh_; }
  const std::vector<qv_mesh::Vec3f>& normals() const { return normals_; }

  // Hits along one direction from every start, nearest first, each next at
  // least 0.0001 beyond the previous; on the job pool, in input order.
  std::vector<std::vector<Hit>> cast(std::span<const Vec3> starts, const Vec3& dir, size_t max_hits) const;
  std::vector<std::optional<double>> first_t(std::span<const Vec3> starts, const Vec3& dir) const;
  std::vector<uint32_t> faces_in(const qv_mesh::Vec3f& lo, const qv_mesh::Vec3f& hi) const;
  // Unit barycentric blend of the hit triangle's vertex normals (zero if degenerate).
  Vec3 normal_at(const Hit& h) const;

 private:
  const qv_mesh::TriMesh* mesh_ = nullptr;
  std::shared_ptr<const qv_geom::bvh::Bvh> bvh_;
  std::vector<qv_mesh::Vec3f> normals_;
};

std::optional<Frame> manual_frame(const Vec3& normal, const Vec3& up);
Frame tooth_frame(const Vec3& arch_dir, const Vec3& centroid, const Vec3& arch_center, Face face, Read read);

struct Sizes {
  double height, depth, min_wall, margin, clearance;
};

inline constexpr size_t kGrid = 61;

struct FaceMap {
  double tilt_deg = 0.0;
  std::vector<double> u_values, v_values;
  std::vector<bool> mask;  // u index fastest
  std::optional<std::string> reason;
  Vec3 anchor{};
  Frame frame;  // tilted
};

std::vector<double> arange(double half, double step);
FaceMap face_map(const Surface& s, std::span<const Vec3> crown, const Frame& face_frame, double tilt_deg, Kind kind,
                 const Sizes& sizes);

// The window centre (u index, v index) where a text of this size with its
// margin fits the face map: the column nearest u = 0, the middle of its
// longest run of fitting rows.
std::optional<std::pair<size_t, size_t>> fit_in(const FaceMap& fm, double width, double height, double margin);

struct TextSite {
  double tilt_deg = 0.0;
  size_t layout = 0;
  double offset_u = 0.0, offset_v = 0.0;
  Vec3 anchor{};
  Frame frame;
  std::optional<Face> face;
};

std::expected<TextSite, std::string> find_place(const Surface& s, std::span<const Vec3> crown,
                                                std::span<const std::pair<Face, Frame>> faces, Kind kind,
                                                const Sizes& sizes, std::span<const std::pair<double, double>> texts);

struct Projected {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
};
std::optional<Projected> project(const Surface& s, std::span<const Vec2> vertices, const Vec3& anchor,
                                 const Frame& frame, double offset_u, double offset_v);

}  // namespace place

struct ToothSite {
  std::optional<Vec3> axis;
  std::vector<Vec3> points;  // crown surface points
  Fdi tooth = *Fdi::try_from(16);
};

struct Input {
  std::vector<ToothSite> sites;
  const qv_mesh::TriMesh* mesh = nullptr;
  std::optional<std::set<uint8_t>> teeth;
  Arch arch = Arch::Upper;
};

struct Located {
  qv_mesh::TriMesh solid;
  // The same letters as one closed solid without inner walls: the distance
  // field is built from it, since overlapping prisms read as outside along
  // their shared walls and leave slivers in the merged field.
  qv_mesh::TriMesh block;
  Placed placed;
  std::vector<Vec3> probes;
  std::vector<Vec2> points;
  std::vector<Tri> triangles;
  double width_mm = 0.0, height_mm = 0.0;
  place::Frame frame;
  Vec3 origin{};
  bool engraved = false;
};

struct DeepPoint {
  std::array<uint32_t, 3> idx;
  std::array<double, 3> w;
};

qv_mesh::TriMesh text_solid(std::span<const Vec3> points, std::span<const Vec3> normals, std::span<const Tri> tris,
                            double depth, Kind kind);
qv_mesh::TriMesh text_block(std::span<const Vec3> points, std::span<const Vec3> normals, std::span<const Tri> tris,
                             double depth, Kind kind);
std::vector<DeepPoint> deep_points(std::span<const Vec2> vertices, std::span<const Tri> tris);
std::vector<Vec3> probes(std::span<const DeepPoint> deep, std::span<const Vec3> points, std::span<const Vec3> normals,
                         double depth, Kind kind);

// Site search.
std::vector<const ToothSite*> candidates(const Input& input, ToothChoice first);
Vec3 arch_center(std::span<const ToothSite> sites);
std::expected<Located, std::string> locate_at(const place::Surface& s, const Layouts& layouts,
                                              const place::TextSite& site, double depth, Kind kind,
                                              std::optional<std::pair<Fdi, Face>> tooth);
std::expected<Located, std::string> locate_tooth(const place::Surface& s, const Layouts& layouts,
                                                 const ToothSite& site, const Vec3& arch_center, const Params& p,
                                                 Face face, Read read);
std::expected<Located, std::string> locate_manual(const place::Surface& s, const Layouts& layouts, double depth,
                                                  Kind kind, const Vec3& point, const Vec3& normal, const Vec3& up);
std::string no_tooth(const std::vector<std::string>& failures);
std::expected<Located, StampError> locate(const Input& input, const Params& p);

namespace field {

// Band-limited signed distance of a text's triangulation (negative inside).
struct TextField {
  std::vector<std::array<Vec2, 3>> triangles;
  std::vector<std::array<Vec2, 2>> segments;
  std::vector<std::vector<uint32_t>> triangle_cells, segment_cells;
  double band = 0.0, cell = 0.05;
  Vec2 origin{};
  size_t nx = 1, ny = 1;

  // Refuses a grid beyond kMaxCells (a text far larger than any label).
  static std::expected<TextField, StampError> make(std::span<const Vec2> points, std::span<const Tri> tris,
                                                   double band);
  static constexpr size_t kMaxCells = 4'000'000;
  void insert(bool segment, uint32_t index, const Vec2& lo, const Vec2& hi);
  double signed_distance(double x, double y) const;
};

}  // namespace field

namespace local {

struct Result {
  qv_mesh::TriMesh mesh;
  uint64_t triangles_added = 0;
};

std::expected<Result, std::string> stamp(const place::Surface& s, const Located& located, const Params& p, double r);

}  // namespace local

struct Stamped {
  qv_mesh::TriMesh mesh;
  Placed placed;
  double resolution_mm = 0.0;
  uint64_t triangles_added = 0;
};

// A stamped mesh, or the message why no site took the label.
using Outcome = std::variant<std::unique_ptr<Stamped>, std::string>;
using Check = std::function<std::optional<std::string>(const qv_mesh::TriMesh&)>;

// Voxels of the whole-mesh field beyond which the field method refuses.
inline constexpr double kMaxFieldVoxels = 120e6;

std::expected<Outcome, StampError> run_checked(const Input& input, const Params& p, const Check& check,
                                               const schedule::Clock& clock = schedule::system_seconds);
std::expected<Outcome, StampError> run(const Input& input, const Params& p,
                                       const schedule::Clock& clock = schedule::system_seconds);
std::expected<void, StampError> apply(qv_geom::sdf::SdfGrid& grid, const Located& located);

}  // namespace qva_algo::stamp
