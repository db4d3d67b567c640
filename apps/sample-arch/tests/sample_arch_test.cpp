// The shipped sample is what this generator writes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "qv_mesh/stl.hpp"
#include "sample_arch.hpp"

TEST(SampleArch, ShippedFileMatchesTheGenerator) {
  std::ifstream in(QV_SAMPLE_STL, std::ios::binary);
  ASSERT_TRUE(in) << QV_SAMPLE_STL;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto corners = qv_mesh::io::stl::read_binary(bytes);
  ASSERT_TRUE(corners.has_value());
  const qv_mesh::TriMesh made = sample_arch::make();
  ASSERT_TRUE(made.check().has_value());
  ASSERT_EQ(corners->size(), made.faces.size() * 3);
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
