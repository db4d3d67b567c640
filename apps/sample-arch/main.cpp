// Writes a sample arch as a binary STL: make-sample-arch OUT.stl [upper|lower]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "qv_mesh/sink.hpp"
#include "qv_mesh/stl.hpp"
#include "sample_arch.hpp"

int main(int argc, char** argv) {
  using qva_algo::anatomy::Arch;
  // Exactly "upper" or "lower" is accepted; other spellings get the usage text and status 2, while
  // later failures return 1.
  const bool known = argc == 2 || (argc == 3 && (std::strcmp(argv[2], "upper") == 0 || std::strcmp(argv[2], "lower") == 0));
  if (!known) {
    std::fprintf(stderr, "usage: make-sample-arch OUT.stl [upper|lower]\n");
    return 2;
  }
  // argv[2] is compared only when argc is 3, since it is null without the second argument.
  const Arch arch = argc == 3 && std::strcmp(argv[2], "lower") == 0 ? Arch::Lower : Arch::Upper;
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  if (auto r = qv_mesh::io::stl::write_binary(sink, sample_arch::make(arch)); !r) {
    std::fprintf(stderr, "error: cannot encode the arch\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failed open, write or final flush all end up here.
  if (!out) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
