#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qva_algo/segmentation/clean.hpp"
#include "qva_algo/segmentation/mesh.hpp"

namespace {

using namespace qva_algo::segmentation;
using clean::clean_vertex_labels;

// A path 0 - 1 - ... - (n - 1).
std::vector<Edge> path_edges(uint32_t n) {
  std::vector<Edge> e;
  for (uint32_t i = 0; i + 1 < n; ++i) e.push_back({i, i + 1});
  return e;
}

TEST(SegClean, MajorityVotes) {
  // A 21 with two 11 neighbours: 2 against 2, the smaller label wins.
  EXPECT_EQ(*clean_vertex_labels(std::vector<uint16_t>{11, 21, 11}, path_edges(3), {}, 1),
            (std::vector<uint16_t>{11, 11, 11}));
  // A gum vertex with three tooth neighbours turns tooth (2 against 3).
  const std::vector<Edge> star{{0, 1}, {0, 2}, {0, 3}};
  EXPECT_EQ(*clean_vertex_labels(std::vector<uint16_t>{0, 11, 11, 11}, star, {}, 1),
            (std::vector<uint16_t>{11, 11, 11, 11}));
  // With two neighbours of gum it stays.
  const std::vector<Edge> two{{0, 1}, {0, 2}};
  EXPECT_EQ((*clean_vertex_labels(std::vector<uint16_t>{0, 11, 11}, two, {}, 1))[0], 0);
}

TEST(SegClean, KeepsTheSeededRegionOfATooth) {
  // Labels along a path: two runs of 11 split by gum; the seed picks the
  // shorter run, and the dropped pieces grow back from their neighbours.
  const std::vector<uint16_t> labels{11, 11, 11, 11, 0, 0, 0, 0, 11, 11, 11, 0, 0, 0};
  const auto e = path_edges(uint32_t(labels.size()));
  auto seeded = clean_vertex_labels(labels, e, {{11, 9}}, 0);
  EXPECT_EQ(*seeded, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 11, 11, 11, 11, 11, 11}));
  // Without a seed the larger run stays.
  auto largest = clean_vertex_labels(labels, e, {}, 0);
  EXPECT_EQ(*largest, (std::vector<uint16_t>{11, 11, 11, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A seed on a vertex that carries another label: the default stands.
  EXPECT_EQ(*clean_vertex_labels(labels, e, {{11, 5}}, 0), *largest);
  // Of two equal regions the one with the lower vertex index stays.
  const std::vector<uint16_t> equal{11, 11, 0, 0, 11, 11, 0, 0};
  EXPECT_EQ(*clean_vertex_labels(equal, path_edges(8), {}, 0), (std::vector<uint16_t>{11, 11, 0, 0, 0, 0, 0, 0}));
}

TEST(SegClean, GumIslandRefilledFromTheTooth) {
  // A 5x5 grid of 11 around a gum centre; a gum band on the left edge.
  const auto g = seg_fixtures::height_grid(4, 4, 0, 0, 1, [](double, double) { return 0.0; });
  const auto e = mesh::unique_edges(g.t);
  std::vector<uint16_t> labels(g.v.size(), 11);
  for (size_t j = 0; j < g.ny; ++j) labels[g.at(0, j)] = 0;
  labels[g.at(2, 2)] = 0;
  auto out = clean_vertex_labels(labels, e, {{11, g.at(3, 3)}}, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[g.at(2, 2)], 11);
  for (size_t j = 0; j < g.ny; ++j) EXPECT_EQ((*out)[g.at(0, j)], 0);
}

TEST(SegClean, FillingTakesTheSmallerLabelOnEqualVotes) {
  // Vertex 2 is dropped (a second 31 region) and sits between 11 and 21.
  const std::vector<uint16_t> labels{11, 11, 31, 21, 21, 31, 31};
  const std::vector<Edge> e{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}};
  auto out = clean_vertex_labels(labels, e, {}, 0);
  EXPECT_EQ(*out, (std::vector<uint16_t>{11, 11, 11, 21, 21, 31, 31}));
}

TEST(SegClean, UnreachableAndEdgelessVertices) {
  // An isolated piece whose only label was dropped ends as gum.
  const std::vector<uint16_t> labels{11, 11, 11, 11, 11};
  const std::vector<Edge> e{{0, 1}, {1, 2}, {3, 4}};
  EXPECT_EQ(*clean_vertex_labels(labels, e, {}, 0), (std::vector<uint16_t>{11, 11, 11, 0, 0}));
  // No edges: one vertex of each label survives, the seed vertex first.
  const std::vector<uint16_t> spread{0, 11, 11, 0, 11};
  EXPECT_EQ(*clean_vertex_labels(spread, {}, {{11, 4}}, 2), (std::vector<uint16_t>{0, 0, 0, 0, 11}));
  EXPECT_TRUE(clean_vertex_labels({}, {}, {}, 2)->empty());
}

TEST(SegClean, RefusesIndicesBeyondTheLabels) {
  const std::vector<uint16_t> labels{0, 11};
  EXPECT_EQ(clean_vertex_labels(labels, std::vector<Edge>{{0, 2}}, {}, 1).error().kind,
            SegmentationErrorKind::InvalidInput);
  EXPECT_FALSE(clean_vertex_labels(labels, {}, {{11, 2}}, 1));
  EXPECT_FALSE(clean::face_labels(std::vector<Tri>{{0, 1, 2}}, labels));
  // The inner steps refuse the same.
  std::vector<uint32_t> index{0, 1};
  EXPECT_FALSE(clean::majority_filter(index, std::vector<Edge>{{1, 2}}, 2, 1));
  EXPECT_FALSE(clean::majority_filter(index, {}, 1, 1));
  std::vector<int32_t> work{-1, 11};
  EXPECT_FALSE(clean::fill_unassigned(work, std::vector<Edge>{{0, 2}}));
  EXPECT_EQ(work, (std::vector<int32_t>{-1, 11}));
}

TEST(SegClean, FaceLabelsFromCorners) {
  const std::vector<uint16_t> l{11, 0, 21, 31};
  const std::vector<Tri> t{{0, 1, 0}, {0, 2, 1}, {1, 1, 3}};
  EXPECT_EQ(*clean::face_labels(t, l), (std::vector<uint16_t>{11, 21, 0}));
}

}  // namespace
