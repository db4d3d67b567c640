#pragma once
// Cases of arch scans for the import and arch command tests: a small
// curved patch of an exact face count, scans placed by hand, and the state
// helpers.
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "qv_case/case.hpp"
#include "qva_model/state.hpp"

namespace qva_module_test {

// A 40 x 30 mm dome patch of 25 x 20 cells, cut to `faces` faces (at most
// 1000): open, one piece, gum side down.
inline qv_mesh::TriMesh patch(size_t faces = 1000) {
  qv_mesh::TriMesh m;
  const size_t nx = 25, ny = 20;
  for (size_t j = 0; j <= ny; ++j)
    for (size_t i = 0; i <= nx; ++i) {
      const float x = -20.0f + 40.0f * float(i) / nx, y = -15.0f + 30.0f * float(j) / ny;
      m.vertices.push_back({x, y, 8.0f - 0.01f * (x * x + y * y)});
    }
  auto at = [&](size_t i, size_t j) { return uint32_t(j * (nx + 1) + i); };
  for (size_t j = 0; j < ny; ++j)
    for (size_t i = 0; i < nx; ++i) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  m.faces.resize(faces);
  return m;
}

inline qv_case::Scan place(qv_case::CaseState& state, qv_mesh::TriMesh mesh, qv_case::ScanRole role,
                           qv_case::RoleSource source, std::string name) {
  qv_case::Scan s;
  s.id = qv_json::Uuid::new_v4();
  s.role = role;
  s.role_source = source;
  s.source_name = std::move(name);
  s.mesh = state.blobs.insert(std::move(mesh));
  state.case_.scans.push_back(s);
  return s;
}

inline void put(qv_case::CaseState& state, qva_model::AlignersState s) {
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(std::move(s)));
}

inline const qva_model::AlignersState& aligners(const qv_case::CaseState& state) {
  return *state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
}

// A fresh directory, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("qva-import-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace qva_module_test
