#include "sample_arch.hpp"

#include "qva_algo/demo.hpp"

namespace sample_arch {

qv_mesh::TriMesh make(qva_algo::anatomy::Arch arch) {
  qva_algo::demo::Params params;
  params.arch = arch;
  qv_mesh::TriMesh mesh = qva_algo::demo::run(params).mesh;
  // An STL carries no labels: the shipped file is the bare scan.
  mesh.vertex_labels.reset();
  return mesh;
}

}  // namespace sample_arch
