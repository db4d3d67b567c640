// QVM1 decoder: no input may crash, hang or allocate beyond its size; a blob
// that decodes must encode back to the same bytes. Decoded meshes also feed
// the topology, validation and clean-up code, which expect checked meshes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_mesh/cleanup.hpp"
#include "qv_mesh/qvm.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_mesh/topology.hpp"
#include "qv_mesh/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = qv_mesh::qvm::decode({data, size});
  if (!m) return 0;
  const auto bytes = qv_mesh::qvm::encode(*m);
  if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) std::abort();

  const auto report = qv_mesh::ValidationReport::of(*m);
  if (report.vertices != m->vertices.size() || report.out_of_range_faces != 0) std::abort();
  (void)qv_mesh::solid_topology(*m);
  (void)m->boundary_loops();
  (void)m->connected_components();
  qv_mesh::TriMesh c = *m;
  qv_mesh::remove_bad_faces(c);
  qv_mesh::rotate_y_up_to_z_up(c);
  if (!c.check()) std::abort();
  return 0;
}
