// Writes the lower-arch aligner (the benchmarks' 300,000-face shell, or a
// coarser one) oriented, placed and supported as one STL in the build
// frame, for slicing by an outside SLA slicer: the part, the raft and every
// strut, each a closed shell, overlapping as the printer file holds them.
//   supported_part OUT.stl [voxel_mm]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_mesh/io.hpp"
#include "qv_print/orient/orient.hpp"
#include "qv_print/support/support.hpp"
#include "shell_fixture.hpp"

namespace {
void append(qv_mesh::TriMesh& to, const qv_mesh::TriMesh& m) {
  const auto base = static_cast<uint32_t>(to.vertices.size());
  to.vertices.insert(to.vertices.end(), m.vertices.begin(), m.vertices.end());
  for (auto f : m.faces) to.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: supported_part OUT.stl [voxel_mm]\n");
    return 2;
  }
  const float voxel = argc > 2 ? std::strtof(argv[2], nullptr) : 0.25f;
  const auto s = shell_fixture::arch_shell(voxel);
  // As print preparation does it: the first orientation, then the wider
  // candidates until a supported pose passes both checks.
  const qv_print::orient::OrientParams op;
  const qv_print::support::SupportParams sp;
  const auto first = qv_print::orient::orient_with(s.mesh, s.truth, op);
  std::vector<qv_print::part::Orientation> poses{first};
  bool widened = false;
  qv_mesh::TriMesh placed;
  qv_print::part::SupportSet set;
  std::string verdict = "no pose passes";
  for (size_t i = 0; i < poses.size(); ++i) {
    placed = qv_print::orient::oriented_mesh(s.mesh, poses[i]);
    set = qv_print::support::supports(placed, s.truth, sp).value();
    auto ok = qv_print::support::check_no_fitting_contact(placed, s.truth, set);
    if (ok) ok = qv_print::support::check_islands(placed, set, sp.layer_um);
    std::printf("pose %zu: %s\n", i, ok ? "pass" : ok.error().message().c_str());
    if (ok) {
      verdict = "pose " + std::to_string(i) + " passes";
      break;
    }
    if (!widened) {
      widened = true;
      const auto more = qv_print::orient::wide_poses(s.mesh, s.truth, op, {first});
      poses.insert(poses.end(), more.begin(), more.end());
    }
  }
  qv_mesh::TriMesh all = placed;
  all.normals.reset();
  append(all, set.raft);
  for (const auto& m : set.strut_meshes) append(all, m);
  if (!qv_mesh::io::write(argv[1], all, qv_mesh::io::MeshFormat::Stl)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const auto box = all.aabb().value();
  std::printf("faces %zu struts %zu box %.2f %.2f %.2f .. %.2f %.2f %.2f: %s\n", s.mesh.faces.size(),
              set.struts.size(), box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2],
              verdict.c_str());
  return 0;
}
