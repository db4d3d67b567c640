/*
 * Gives the stamp tests ways to judge a mesh from outside the stamping code. admesh_report writes
 * the mesh to a scratch directory, runs the admesh command on it and returns the printed text,
 * from which admesh_value picks one number. When the tool is missing or fails, the report is empty
 * and a lookup in it yields -1. uv_sphere supplies a closed input surface, and write_png_if_asked
 * draws a located label for the eye, doing nothing unless its environment variable is set.
 */
#pragma once
// Helpers of the stamp tests: admesh's report, a closed sphere and a shaded
// picture of a stamped label.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "qv_mesh/io.hpp"
#include "qv_raster/raster.hpp"
#include "qva_algo/stamp/stamp.hpp"

namespace qva_algo::stamp::test {

inline std::string admesh_report(const qv_mesh::TriMesh& m) {
  std::random_device rd;
  // The process id and a random number keep tests running in parallel out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qva-stamp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  const auto stl = dir / "mesh.stl", txt = dir / "report.txt";
  std::string all;
  if (qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) {
    const std::string cmd = "admesh '" + stl.string() + "' > '" + txt.string() + "' 2>&1";
    // Any exit status but 0 leaves the result empty, so callers must treat an empty report as "no
    // answer", not as a good mesh.
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(txt);
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::filesystem::remove_all(dir);
  return all;
}

// Reads the number after the first colon that follows the label. atof stops at the first character
// that is not part of a number, so in a row of several columns only the first counts.
inline double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

// Needs rings >= 2 and segs >= 3. There are two poles and rings - 1 circles of segs points: rings
// = 3 and segs = 4 give 10 vertices and 16 faces.
inline qv_mesh::TriMesh uv_sphere(double r, uint32_t rings, uint32_t segs) {
  qv_mesh::TriMesh m;
  const double pi = 3.14159265358979323846;
  m.vertices.push_back({0, 0, float(r)});
  for (uint32_t i = 1; i < rings; ++i) {
    const double th = pi * i / rings;
    for (uint32_t j = 0; j < segs; ++j) {
      const double ph = 2 * pi * j / segs;
      m.vertices.push_back({float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                            float(r * std::cos(th))});
    }
  }
  m.vertices.push_back({0, 0, float(-r)});
  const uint32_t south = static_cast<uint32_t>(m.vertices.size() - 1);
  // The 1 skips the north pole at index 0. Taking j modulo segs joins the last column to the first
  // one's vertices, which closes the seam without duplicate points.
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segs + (j % segs); };
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({0, at(1, j), at(1, j + 1)});
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // The corner order is reversed against the north cap so that these faces point outward too.
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  return m;
}

// With QV_STAMP_PNG_DIR set: the label region seen from the label plane
// (orthographic along the frame's direction, as read from the inside),
// shaded by the face normals.
inline void write_png_if_asked(const char* name, const qv_mesh::TriMesh& m, const Located& l) {
  const char* dir = std::getenv("QV_STAMP_PNG_DIR");
  if (!dir) return;
  const uint32_t W = 900, H = 450;
  // The picture spans 1.4 label widths. For a 9 mm label hw is 6.3, hh is 3.15 and a pixel is
  // 0.014 mm.
  const double hw = l.width_mm * 0.7, hh = hw * H / W, px = 2 * hw / W;
  std::vector<double> z(size_t(W) * H, 1e30);
  auto img = qv_raster::Image::filled(W, H, {30, 30, 40, 255});
  const Vec3 O = l.origin, D = l.frame.dir, X = l.frame.right, Y = l.frame.up;
  auto dot = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (size_t fi = 0; fi < m.faces.size(); ++fi) {
    const auto& f = m.faces[fi];
    double sx[3], sy[3], sz[3];
    for (int k = 0; k < 3; ++k) {
      const auto& v = m.vertices[f[k]];
      const Vec3 d{v[0] - O[0], v[1] - O[1], v[2] - O[2]};
      sx[k] = (dot(d, X) + hw) / px;
      // Image rows run downward, so the up component is subtracted.
      sy[k] = (hh - dot(d, Y)) / px;
      sz[k] = dot(d, D);
    }
    const auto n = m.face_normal(fi);
    const double shade = std::abs(n[0] * D[0] + n[1] * D[1] + n[2] * D[2]);
    // The cube makes slopes stand out: a face with shade 0.5 gets 0.25 + 0.75 * 0.125, about 0.34.
    const double lit = 0.25 + 0.75 * std::pow(shade, 3.0);
    const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    // Triangles seen edge-on cover no pixels and would divide by almost zero below.
    if (std::abs(area) < 1e-12) continue;
    const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int x1 = std::min(int(W) - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int y1 = std::min(int(H) - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double qx = x + 0.5, qy = y + 0.5;
        // Dividing by the signed area makes the weights positive inside the triangle for either
        // winding.
        const double w0 = ((sx[1] - qx) * (sy[2] - qy) - (sy[1] - qy) * (sx[2] - qx)) / area;
        const double w1 = ((sx[2] - qx) * (sy[0] - qy) - (sy[2] - qy) * (sx[0] - qx)) / area;
        const double w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const double depth = w0 * sz[0] + w1 * sz[1] + w2 * sz[2];
        const size_t k = size_t(y) * W + size_t(x);
        // Depth grows along the frame's direction. Anything more than 0.05 in front of the label
        // plane is cut away so that it cannot hide the label; behind that the nearest surface
        // wins.
        if (depth < -0.05 || depth >= z[k]) continue;
        z[k] = depth;
        const auto c = static_cast<uint8_t>(std::min(255.0, 255.0 * lit));
        img.pixels[4 * k] = c;
        img.pixels[4 * k + 1] = c;
        img.pixels[4 * k + 2] = static_cast<uint8_t>(std::min(255.0, 235.0 * lit));
      }
  }
  auto png = img.to_png();
  if (!png) return;
  std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

}  // namespace qva_algo::stamp::test
