// Writes the sample arch as a binary STL: make-sample-arch OUT.stl
#include <cstdio>
#include <fstream>
#include <vector>

#include "qv_mesh/sink.hpp"
#include "qv_mesh/stl.hpp"
#include "sample_arch.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-arch OUT.stl\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  if (auto r = qv_mesh::io::stl::write_binary(sink, sample_arch::make()); !r) {
    std::fprintf(stderr, "error: cannot encode the arch\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
