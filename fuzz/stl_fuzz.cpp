// STL reader: no input may crash, hang or allocate beyond its size. A mesh
// that reads must write and read back with the same faces.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qv_mesh/io.hpp"
#include "qv_mesh/stl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv_mesh;
  const std::span<const uint8_t> in(data, size);
  auto tolerant = io::read_bytes(in, io::MeshFormat::Stl, 1e-3f);
  auto m = io::read_bytes(in, io::MeshFormat::Stl, 0.0f);
  if (m.has_value() != tolerant.has_value()) std::abort();
  if (!m) return 0;
  if (tolerant->faces.size() != m->faces.size() || tolerant->vertices.size() > m->vertices.size()) std::abort();
  std::vector<uint8_t> out;
  if (!io::write_to(out, *m, io::MeshFormat::Stl)) std::abort();
  auto back = io::stl::read(out, 0.0f);
  if (!back || back->faces != m->faces) std::abort();
  return 0;
}
