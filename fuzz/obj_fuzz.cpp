// OBJ reader: no input may crash, hang or allocate beyond its size. A mesh
// that reads must write and read back bit for bit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qv_mesh/io.hpp"
#include "qv_mesh/obj.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv_mesh;
  auto r = io::read_scan_bytes({data, size}, io::MeshFormat::Obj, 0.0f);
  if (!r) return 0;
  if (!r->objects || *r->objects > r->mesh.faces.size()) std::abort();
  std::vector<uint8_t> out;
  if (!io::write_to(out, r->mesh, io::MeshFormat::Obj)) std::abort();
  auto back = io::obj::read(out);
  if (!back || !(*back == r->mesh)) std::abort();
  return 0;
}
