#pragma once
// admesh's verdict on a mesh: one closed, consistently oriented part of
// positive volume that it repairs nothing in.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "qv_mesh/io.hpp"
#include "qv_mesh/mesh.hpp"

namespace admesh {

inline double value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

// Empty when clean, else the reasons and the report.
inline std::string problems(const qv_mesh::TriMesh& m, const std::string& name) {
  const std::string stl = "/tmp/qv_print_" + name + "_" + std::to_string(::getpid()) + ".stl";
  if (!qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) return "STL write failed";
  const std::string txt = stl + ".txt";
  if (std::system(("admesh " + stl + " > " + txt + " 2>&1").c_str()) != 0) return "admesh failed";
  std::ifstream in(txt);
  const std::string r((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(stl.c_str());
  std::remove(txt.c_str());
  std::string why;
  for (const char* label : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added", "Facets reversed",
                            "Backwards edges", "Normals fixed"})
    if (value(r, label) != 0) why += std::string(label) + " not 0; ";
  if (value(r, "Number of parts") != 1) why += "not one part; ";
  if (!(value(r, "Volume") > 0)) why += "volume not positive; ";
  return why.empty() ? why : why + "\n" + r;
}

}  // namespace admesh
