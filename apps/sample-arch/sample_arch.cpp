#include "sample_arch.hpp"

#include <cstdlib>

#include "qva_testkit/pair.hpp"

namespace sample_arch {

qv_mesh::TriMesh make(qva_algo::anatomy::Arch arch) {
  qva_testkit::PairParams params;
  params.seed = kSeed;
  params.target_faces = kFaces;
  params.malposition = qva_algo::demo::Severity::Moderate;
  auto pair = qva_testkit::make_pair(params);
  if (!pair) std::abort();  // fixed parameters inside the generator's range
  qv_mesh::TriMesh mesh = std::move(arch == qva_algo::anatomy::Arch::Upper ? pair->upper.mesh : pair->lower.mesh);
  // An STL carries no labels: the shipped file is the bare scan.
  mesh.vertex_labels.reset();
  mesh.face_labels.reset();
  return mesh;
}

}  // namespace sample_arch
