/*
 * Routes mesh reads and writes to the STL, OBJ and PLY code and handles length units. Path-based
 * reads load the whole file and pass through read_scan_bytes, which picks the parser and checks
 * the mesh before handing it out. Writes check the mesh first and then stream it to a sink. Units
 * are guessed from the bounding box and applied as a scale to millimetres.
 */
#include "qv_mesh/io.hpp"

#include <algorithm>
#include <cmath>

#include "detail.hpp"
#include "qv_mesh/obj.hpp"
#include "qv_mesh/ply.hpp"
#include "qv_mesh/stl.hpp"

namespace qv_mesh::io {

MeshResult<MeshFormat> MeshFormat::from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".stl" is refused while "scan.STL" is read as
  // STL. The name ".." needs its own test because its last dot is at position 1.
  if (dot != std::string::npos && dot > 0 && name != "..") {
    std::string ext = name.substr(dot + 1);
    if (detail::is_utf8(ext)) {
      for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (ext == "stl") return MeshFormat(Stl);
      if (ext == "obj") return MeshFormat(Obj);
      if (ext == "ply") return MeshFormat(Ply);
    }
  }
  return std::unexpected(MeshError::unsupported_format(path.string()));
}

std::string_view MeshFormat::extension() const {
  switch (v_) {
    case Stl: return "stl";
    case Obj: return "obj";
    case Ply: return "ply";
  }
  return {};
}

std::string_view units_text(Units u) {
  switch (u) {
    case Units::Meters: return "m";
    case Units::Centimeters: return "cm";
    case Units::Millimeters: return "mm";
    case Units::Micrometers: return "um";
  }
  return {};
}

// Reverses units_text by exact, case-sensitive match, so "MM" gives nullopt.
std::optional<Units> units_from_text(std::string_view t) {
  if (t == "m") return Units::Meters;
  if (t == "cm") return Units::Centimeters;
  if (t == "mm") return Units::Millimeters;
  if (t == "um") return Units::Micrometers;
  return std::nullopt;
}

std::string_view units_debug(Units u) {
  switch (u) {
    case Units::Meters: return "Meters";
    case Units::Centimeters: return "Centimeters";
    case Units::Millimeters: return "Millimeters";
    case Units::Micrometers: return "Micrometers";
  }
  return {};
}

// Millimetres per unit: 0.07 metres times 1000 gives 70.
float units_factor(Units u) {
  switch (u) {
    case Units::Meters: return 1000.0f;
    case Units::Centimeters: return 10.0f;
    case Units::Millimeters: return 1.0f;
    case Units::Micrometers: return 0.001f;
  }
  return 1.0f;
}

MeshResult<TriMesh> read_bytes(std::span<const uint8_t> bytes, MeshFormat format, float weld_tolerance) {
  auto r = read_scan_bytes(bytes, format, weld_tolerance);
  if (!r) return std::unexpected(r.error());
  return std::move(r->mesh);
}

// The given format decides and the path's extension is ignored, unlike in read_scan.
MeshResult<TriMesh> read_with(const std::filesystem::path& path, MeshFormat format, float weld_tolerance) {
  auto bytes = detail::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return read_bytes(*bytes, format, weld_tolerance);
}

MeshResult<ScanRead> read_scan(const std::filesystem::path& path, float weld_tolerance) {
  // Resolved before the read, so an unsupported extension fails without loading the file.
  auto format = MeshFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  auto bytes = detail::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return read_scan_bytes(*bytes, *format, weld_tolerance);
}

MeshResult<ScanRead> read_scan_bytes(std::span<const uint8_t> bytes, MeshFormat format, float weld_tolerance) {
  ScanRead out;
  out.format = format;
  switch (format) {
    case MeshFormat::Stl: {
      // Only STL takes the weld tolerance: its triangles repeat their corner positions, whereas
      // OBJ and PLY faces share vertices by index.
      auto m = stl::read(bytes, weld_tolerance);
      if (!m) return std::unexpected(m.error());
      out.mesh = std::move(*m);
      break;
    }
    case MeshFormat::Obj: {
      auto m = obj::read_counted(bytes);
      if (!m) return std::unexpected(m.error());
      out.mesh = std::move(m->first);
      out.objects = m->second;
      break;
    }
    case MeshFormat::Ply: {
      auto m = ply::read(bytes);
      if (!m) return std::unexpected(m.error());
      out.mesh = std::move(*m);
      break;
    }
  }
  // All three parsers pass this one gate, so a mesh that fails check never reaches the caller.
  if (auto ok = out.mesh.check(); !ok) return std::unexpected(ok.error());
  return out;
}

MeshResult<Units> detect_units(const TriMesh& mesh) {
  // Must come before the range tests: NaN fails every comparison there and would end up as
  // Millimeters.
  for (const Vec3f& v : mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      return std::unexpected(MeshError::format_error("mesh", "non-finite vertex positions"));
  const auto box = mesh.aabb();
  if (!box) return Units::Millimeters;
  const float s = std::max({box->max[0] - box->min[0], box->max[1] - box->min[1], box->max[2] - box->min[2]});
  // The three ranges all describe a longest side of 20 to 200 mm, written in the respective unit.
  // A side of 0.07 is taken as metres, 7 as centimetres and 70000 as micrometres; 70, and values
  // in the gaps such as 1 or 500, count as millimetres.
  if (s >= 0.02f && s <= 0.2f) return Units::Meters;
  if (s >= 2.0f && s <= 20.0f) return Units::Centimeters;
  if (s >= 20000.0f && s <= 200000.0f) return Units::Micrometers;
  return Units::Millimeters;
}

MeshResult<Units> normalize_units(TriMesh& mesh) {
  auto u = detect_units(mesh);
  if (u) mesh.scale_to_mm(*u);
  return u;
}

MeshResult<void> write_to(ByteSink& sink, const TriMesh& mesh, MeshFormat format) {
  if (auto ok = mesh.check(); !ok) return ok;
  switch (format) {
    case MeshFormat::Stl: return stl::write_binary(sink, mesh);
    case MeshFormat::Obj: return obj::write(sink, mesh);
    case MeshFormat::Ply: return ply::write(sink, mesh);
  }
  return {};
}

MeshResult<void> write_to(std::vector<uint8_t>& out, const TriMesh& mesh, MeshFormat format) {
  VectorSink sink(out);
  return write_to(sink, mesh, format);
}

MeshResult<void> write(const std::filesystem::path& path, const TriMesh& mesh, MeshFormat format) {
  // Checked here as well as in write_to, so an invalid mesh doesn't even create a temporary file.
  if (auto ok = mesh.check(); !ok) return ok;
  auto file = detail::TempFileSink::create(path);
  if (!file) return std::unexpected(file.error());
  // Returning without commit destroys the sink, which removes the temporary file and leaves the
  // target as it was.
  if (auto ok = write_to(**file, mesh, format); !ok) return ok;
  return (*file)->commit();
}

}  // namespace qv_mesh::io

namespace qv_mesh {

void TriMesh::scale_to_mm(io::Units units) {
  // Skips a multiplication by one. Normals are not touched below, as a uniform scale keeps their
  // directions.
  if (units == io::Units::Millimeters) return;
  const float f = io::units_factor(units);
  for (Vec3f& v : vertices)
    for (float& c : v) c *= f;
}

}  // namespace qv_mesh
