// PLY reader: no input may crash, hang or allocate beyond its size. A mesh
// that reads and passes the check must write and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_mesh/io.hpp"
#include "qv_mesh/ply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv_mesh;
  const std::span<const uint8_t> in(data, size);
  auto cloud = io::read_ply_bytes(in);
  auto raw = io::ply::read(in);
  if (cloud.has_value() != raw.has_value()) std::abort();
  if (cloud && cloud->points.size() != raw->vertices.size()) std::abort();
  auto m = io::read_bytes(in, io::MeshFormat::Ply, 0.0f);
  if (!m) return 0;
  std::vector<uint8_t> once, twice;
  if (!io::write_to(once, *m, io::MeshFormat::Ply)) std::abort();
  auto back = io::read_bytes(once, io::MeshFormat::Ply, 0.0f);
  if (!back) std::abort();
  if (!io::write_to(twice, *back, io::MeshFormat::Ply)) std::abort();
  if (once != twice) std::abort();
  return 0;
}
