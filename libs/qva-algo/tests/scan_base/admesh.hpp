#pragma once
// A second opinion on a closed mesh: admesh's report on the binary STL we
// write of it.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "qv_mesh/io.hpp"

namespace scan_base_test {

struct AdmeshReport {
  std::string text;
  // The first number after the label's colon (admesh's "Original" column), or -1.
  double value(const std::string& label) const {
    const auto p = text.find(label);
    if (p == std::string::npos) return -1;
    const auto colon = text.find(':', p);
    return colon == std::string::npos ? -1 : std::atof(text.c_str() + colon + 1);
  }
  // No facet with an open or unpaired edge (an edge with more than two
  // facets leaves some unpaired), nothing that admesh had to repair.
  std::string faults() const {
    std::string why;
    for (const char* label : {"Total disconnected facets", "Degenerate facets", "Edges fixed", "Facets removed",
                              "Facets added", "Facets reversed", "Backwards edges", "Normals fixed"})
      if (value(label) != 0) why += std::string(label) + " not 0; ";
    if (!(value("Volume") > 0)) why += "volume not positive; ";
    return why;
  }
};

// None when admesh is not installed.
inline std::optional<AdmeshReport> admesh(const qv_mesh::TriMesh& m) {
  if (std::system("command -v admesh > /dev/null 2>&1") != 0) return std::nullopt;
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qv_scan_base_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  const auto stl = dir / "closed.stl", txt = dir / "report.txt";
  AdmeshReport r;
  if (!qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) {
    r.text = "STL write failed";
  } else {
    const std::string cmd = "admesh '" + stl.string() + "' > '" + txt.string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      r.text = "admesh failed";
    } else {
      std::ifstream in(txt);
      r.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace scan_base_test
