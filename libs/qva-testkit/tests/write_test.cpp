/*
 * Writes the upper and lower arch meshes to disk as STL and PLY and checks that both survive the
 * trip. The STL is judged twice: by the external admesh program, whose text report is captured
 * through a pipe and picked apart by label, and by reading it back. The PLY is only read back.
 * Everything lands in a scratch directory that lives as long as the test, and the second arch
 * reuses the file names of the first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <cstdlib>
#include <string>

#include "qv_mesh/io.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"

namespace {

using namespace qva_testkit;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("qva-testkit-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The number after "name ... :" in admesh's report, or -1.
long field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) return -1;
  const size_t colon = text.find(':', at + name.size());
  if (colon == std::string::npos) return -1;
  char* end = nullptr;
  const long v = std::strtol(text.c_str() + colon + 1, &end, 10);
  // strtol leaves end at its start when it finds no digits. For "Number of parts : 1" it skips the
  // blanks and yields 1.
  return end == text.c_str() + colon + 1 ? -1 : v;
}

// admesh reads the written STL as one part with every edge matched but the
// border's, none backwards; our readers give the same surface back.
TEST(WriteScan, StlAndPlyReadBack) {
  TempDir dir;
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const ArchFixture& f = test_arch(arch);
    const fs::path stl = dir.path / "arch.stl", ply = dir.path / "arch.ply";
    ASSERT_TRUE(write_scan(f.mesh, stl));
    ASSERT_TRUE(write_scan(f.mesh, ply));

    // -e limits edge matching to exact matches and -d checks normal directions. Merging stderr
    // puts a shell error into the report, so the next assertion prints it.
    const std::string report = run("admesh -e -d '" + stl.string() + "' 2>&1");
    ASSERT_NE(field(report, "Number of facets"), -1) << report;
    EXPECT_EQ(field(report, "Number of facets"), long(f.mesh.faces.size())) << report;
    EXPECT_EQ(field(report, "Number of parts"), 1) << report;
    EXPECT_EQ(field(report, "Backwards edges"), 0) << report;
    EXPECT_EQ(field(report, "Facets reversed"), 0) << report;
    EXPECT_EQ(field(report, "Degenerate facets"), 0) << report;
    const long unconnected = field(report, "Facets with 1 disconnected edge") +
                             field(report, "Facets with 2 disconnected edges") +
                             field(report, "Facets with 3 disconnected edges");
    EXPECT_GT(unconnected, 0) << report;  // the open border

    const auto back = qv_mesh::io::read_scan(stl, 1e-6f);
    ASSERT_TRUE(back);
    // STL repeats corner coordinates per facet and has no shared indices, so topology is compared
    // here, while indexed PLY must match element for element.
    EXPECT_EQ(qv_mesh::solid_topology(back->mesh), qv_mesh::solid_topology(f.mesh));
    const auto back_ply = qv_mesh::io::read_scan(ply, 1e-6f);
    ASSERT_TRUE(back_ply);
    EXPECT_EQ(back_ply->mesh.vertices, f.mesh.vertices);
    EXPECT_EQ(back_ply->mesh.faces, f.mesh.faces);
  }
  // An .obj path must be refused without leaving a file behind.
  EXPECT_FALSE(write_scan(test_arch(Arch::Upper).mesh, dir.path / "arch.obj"));
  EXPECT_FALSE(fs::exists(dir.path / "arch.obj"));
}

}  // namespace
