#pragma once
// The mesh file layer: format from a path, reading STL, OBJ and PLY into
// checked meshes, unit detection and rescaling to millimetres, and writing.
//
// Files written here go to a temporary name in the target's folder first and
// are then moved over the target, so a failed write leaves the target as it
// was and no partial file behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"

namespace qv_mesh::io {

class MeshFormat {
 public:
  enum Value : uint8_t { Stl, Obj, Ply };

  constexpr MeshFormat(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // From the extension of the final file name, ignoring ASCII case ("stl",
  // "obj", "ply"); anything else is UnsupportedFormat with the path's text.
  static MeshResult<MeshFormat> from_path(const std::filesystem::path& path);
  // "stl", "obj" or "ply".
  std::string_view extension() const;

 private:
  Value v_;
};

// The length unit a scan file was saved in.
enum class Units : uint8_t { Meters, Centimeters, Millimeters, Micrometers };

// "m", "cm", "mm", "um": the stored text form.
std::string_view units_text(Units u);
// Exactly one of the four texts, else absent.
std::optional<Units> units_from_text(std::string_view text);
// "Meters", "Centimeters", "Millimeters", "Micrometers".
std::string_view units_debug(Units u);
// 1000, 10, 1, 0.001 (single precision).
float units_factor(Units u);

struct ScanRead {
  // Present only for OBJ: the number of object sections that hold faces.
  std::optional<uint64_t> objects;
  TriMesh mesh;
  MeshFormat format = MeshFormat::Stl;
};

// The weld tolerance is used only by the STL reader (weld::weld_soup).
MeshResult<TriMesh> read_bytes(std::span<const uint8_t> bytes, MeshFormat format, float weld_tolerance);
MeshResult<TriMesh> read_with(const std::filesystem::path& path, MeshFormat format, float weld_tolerance);
MeshResult<ScanRead> read_scan(const std::filesystem::path& path, float weld_tolerance);
MeshResult<ScanRead> read_scan_bytes(std::span<const uint8_t> bytes, MeshFormat format, float weld_tolerance);
// The vertices of a PLY file as a point cloud (faces dropped, alpha dropped).
MeshResult<PointCloud> read_ply_bytes(std::span<const uint8_t> bytes);

// Guesses the unit from the largest side of the bounding box; fails on
// non-finite positions (format "mesh").
MeshResult<Units> detect_units(const TriMesh& mesh);
// detect_units, then TriMesh::scale_to_mm; the mesh is unchanged on error.
MeshResult<Units> normalize_units(TriMesh& mesh);

// Checks the mesh, then writes exactly the chosen format's bytes; nothing is
// written when the check fails. Sink failures are Io.
MeshResult<void> write_to(ByteSink& sink, const TriMesh& mesh, MeshFormat format);
MeshResult<void> write_to(std::vector<uint8_t>& out, const TriMesh& mesh, MeshFormat format);
MeshResult<void> write(const std::filesystem::path& path, const TriMesh& mesh, MeshFormat format);

// A point cloud as binary little-endian PLY; attribute lengths are checked
// before anything is created.
MeshResult<void> write_ply(const PointCloud& cloud, const std::filesystem::path& path);

}  // namespace qv_mesh::io
