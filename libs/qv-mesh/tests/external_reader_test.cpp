// Files written by the mesh writers, read back by independent tools (assimp,
// admesh) when they are installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "io_test_util.hpp"
#include "qv_mesh/io.hpp"

using namespace qv_mesh;
using namespace qv_mesh::testing;

namespace {

// The shell's own lookup exits with 0 when the command exists, and its output is discarded.
bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Gathers standard output and error in one string. The exit status is not passed on, so callers
// judge a tool by its text; if the pipe cannot be opened the result is empty.
std::string run(const std::string& cmd) {
  std::string out;
  std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// A closed octahedron with off-grid coordinates, outward winding, colours and
// normals.
TriMesh octahedron() {
  // All coordinates are exact binary fractions, so the box that a tool prints with six decimals
  // can be compared as text.
  TriMesh m({{1.25f, 0, 0}, {-1.5f, 0, 0}, {0, 2.125f, 0}, {0, -0.75f, 0}, {0, 0, 3.5f}, {0, 0, -0.5f}},
            {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
  m.update_normals();
  m.vertex_colors = std::vector<Rgba>(6, Rgba{10, 200, 30, 255});
  return m;
}

double volume(const TriMesh& m) {
  double v = 0;
  for (const Face& f : m.faces) {
    const Vec3f &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
    // Sums the signed tetrahedra between each face and the origin, in double. Outward winding
    // makes the total positive; here it is 2.75 * 2.875 * 4 / 6, about 5.27.
    v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
          double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
          double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
         6.0;
  }
  return v;
}

// The text after `label` on its line, past a colon or inside parentheses,
// trimmed; for admesh's two-column tables only the first value.
std::string field(const std::string& text, const std::string& label, bool first_word = false) {
  const size_t at = text.find(label);
  // The marker matches no expected value, so a label the tool did not print fails with a readable
  // message.
  if (at == std::string::npos) return "<missing>";
  size_t b = at + label.size();
  // On a last line without a newline, find gives npos and the minimum falls back to the end of the
  // text.
  const size_t eol = std::min(text.find('\n', b), text.size());
  std::string v = text.substr(b, eol - b);
  // Parentheses are tried before the colon. A label that includes its own colon, such as "Faces:",
  // normally reaches neither branch and is only trimmed.
  if (const size_t open = v.find('('); open != std::string::npos) {
    v = v.substr(open + 1, v.find(')') - open - 1);
  } else if (const size_t colon = v.find(':'); colon != std::string::npos) {
    v = v.substr(colon + 1);
  }
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t\r") + 1);
  if (first_word) v = v.substr(0, v.find(' '));
  return v;
}

}  // namespace

TEST(ExternalReaders, AssimpReadsWhatWeWrite) {
  if (!have_tool("assimp")) GTEST_SKIP() << "assimp not installed";
  TempDir dir;
  const TriMesh m = octahedron();
  for (io::MeshFormat f : {io::MeshFormat::Stl, io::MeshFormat::Obj, io::MeshFormat::Ply}) {
    const auto path = dir.path / ("octa." + std::string(f.extension()));
    ASSERT_TRUE(io::write(path, m, f));
    const std::string out = run("assimp info '" + path.string() + "'");
    SCOPED_TRACE(path.string() + "\n" + out);
    // This line of output stands in for the exit status, which run does not return.
    EXPECT_NE(out.find("Importing file ...                   OK"), std::string::npos);
    EXPECT_EQ(field(out, "Faces:"), "8");
    EXPECT_EQ(field(out, "Minimum point"), "-1.500000 -0.750000 -0.500000");
    EXPECT_EQ(field(out, "Maximum point"), "1.250000 2.125000 3.500000");
  }
}

TEST(ExternalReaders, AdmeshReadsOurBinaryStl) {
  if (!have_tool("admesh")) GTEST_SKIP() << "admesh not installed";
  TempDir dir;
  const TriMesh m = octahedron();
  const auto path = dir.path / "octa.stl";
  ASSERT_TRUE(io::write(path, m, io::MeshFormat::Stl));
  const std::string out = run("admesh '" + path.string() + "'");
  SCOPED_TRACE(out);
  EXPECT_EQ(field(out, "File type"), "Binary STL file");
  EXPECT_EQ(field(out, "Number of facets", true), "8");
  // Zero means that every facet found its neighbours, so shared corners were written with equal
  // coordinates.
  EXPECT_EQ(field(out, "Total disconnected facets", true), "0");
  // No fixed normals and no reversed facets show that the stored normals agree with the winding.
  EXPECT_EQ(field(out, "Normals fixed", true), "0");
  EXPECT_EQ(field(out, "Facets reversed", true), "0");
  EXPECT_NEAR(std::stod(field(out, "Volume", true)), volume(m), 1e-4);
}
