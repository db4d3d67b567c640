// The shipped samples are what this generator writes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "qv_mesh/stl.hpp"
#include "sample_arch.hpp"

namespace {

using qva_algo::anatomy::Arch;

struct Shipped {
  const char* file;
  Arch arch;
};

// Each Shipped value becomes one run of the test below, which reads it through GetParam().
class SampleArch : public ::testing::TestWithParam<Shipped> {};

TEST_P(SampleArch, ShippedFileMatchesTheGenerator) {
  const std::string path = std::string(QV_SAMPLES_DIR) + "/" + GetParam().file;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto corners = qv_mesh::io::stl::read_binary(bytes);
  ASSERT_TRUE(corners.has_value());
  const qv_mesh::TriMesh made = sample_arch::make(GetParam().arch);
  ASSERT_TRUE(made.check().has_value());
  // The reader gives a flat list with three corners per face, so corner k of face f is at 3 * f +
  // k: face 2, corner 1 is entry 7. Equal sizes must be asserted first, or the loop below could
  // index past the end.
  ASSERT_EQ(corners->size(), made.faces.size() * 3);
  // Holds the largest difference in a single coordinate. Faces are compared by position, so the
  // same surface written in another face order would fail.
  float worst = 0;
  for (size_t f = 0; f < made.faces.size(); ++f)
    for (size_t k = 0; k < 3; ++k)
      for (size_t c = 0; c < 3; ++c)
        worst = std::max(worst, std::fabs((*corners)[3 * f + k][c] - made.vertices[made.faces[f][k]][c]));
  EXPECT_LT(worst, 1e-4f);
  auto box = made.aabb();
  ASSERT_TRUE(box.has_value());
  // Arch-sized, in millimetres.
  EXPECT_GT(box->max[0] - box->min[0], 40.0f);
  EXPECT_LT(box->max[0] - box->min[0], 70.0f);
}

// The lambda names the runs Upper and Lower in place of the default indices.
INSTANTIATE_TEST_SUITE_P(Samples, SampleArch,
                         ::testing::Values(Shipped{"arch-upper.stl", Arch::Upper}, Shipped{"arch-lower.stl", Arch::Lower}),
                         [](const auto& info) { return info.param.arch == Arch::Upper ? "Upper" : "Lower"; });

// The two arches are different scans: a lower file that repeats the upper
// would still match a generator that ignored its argument.
TEST(SampleArchPair, ArchesDiffer) {
  const auto up = sample_arch::make(Arch::Upper), lo = sample_arch::make(Arch::Lower);
  EXPECT_NE(up.vertices, lo.vertices);
}

}  // namespace
