/*
 * Binds points on a surface to teeth and then moves them with the teeth's poses. The fixture's
 * teeth, points and weights go through bind, relative turns current and bound poses into one
 * motion per tooth, and deform applies those motions to the vertices stored in the binding. The
 * cases cover exact stillness of untouched vertices, refusals with their messages, very small
 * models, and equal results whatever the number of threads.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/aligner_view/binding.hpp"

namespace av = qva_algo::aligner_view;
using qva_algo::Vec3;
using av::Fdi;
using av::Vec3f;

namespace {

// Dereferences the lookup unchecked, so n has to be a valid tooth number.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// The values run column by column, which puts the shift in elements 12 to 14.
av::Mat4 translation(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
// The first four values are the image of the x axis, (cos a, sin a, 0), so a positive angle turns
// x towards y.
av::Mat4 rot_z(double a, double tx) {
  const double c = std::cos(a), s = std::sin(a);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
}

// Two teeth 20 mm apart, each a cloud of model points with one-hot weights.
struct TwoTeeth {
  std::vector<Fdi> teeth{fdi(11), fdi(21)};
  std::vector<Vec3> points;
  std::vector<float> weights;
  std::vector<Vec3f> vertices;
  TwoTeeth() {
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
          // The first tooth covers x from 0 to 4 and the second x from 20 to 24, far enough apart
          // that a vertex near one has only that tooth's points close by.
          points.push_back({20.0 * t + i, double(j), 0.0});
          // Weights are stored point by point, one per tooth in the order of the tooth list: 50
          // points and 2 teeth make 100 values.
          weights.push_back(t == 0 ? 1.0f : 0.0f);
          weights.push_back(t == 0 ? 0.0f : 1.0f);
        }
    // Vertices 0 to 8 lie by tooth 11 and 9 to 17 by tooth 21, half a millimetre above the model
    // points. The index ranges in the tests rely on this order.
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 9; ++i) vertices.push_back({float(20.0 * t + 0.5 * i), 2.0f, 0.5f});
  }
  av::BindModel model() const { return {teeth, points, weights}; }
};

}  // namespace

TEST(AlignerView, BindingFollowsOnlyTheMovedTooth) {
  const TwoTeeth m;
  const auto b = av::bind(m.vertices, m.model());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->teeth.size(), 2u);
  EXPECT_EQ(b->teeth[0].vertices.size(), 9u);
  EXPECT_NEAR(b->weight(fdi(11), 3), 1.0f, 1e-6);
  EXPECT_EQ(b->weight(fdi(11), 12), 0.0f);
  EXPECT_EQ(b->weight(fdi(31), 3), 0.0f);
  std::map<Fdi, av::Mat4> bound{{fdi(11), translation(0, 0, 0)}, {fdi(21), translation(1, 1, 1)}};
  std::map<Fdi, av::Mat4> current = bound;
  // Tooth 21 goes from y = 1 when bound to y = 3 now, so its relative motion is a shift of 2 along
  // y; the x and z parts cancel.
  current[fdi(21)] = translation(1, 3, 1);
  const auto rel = av::relative(current, bound);
  const auto out = av::deform(*b, rel);
  // Exact comparison: a tooth at rest must not add even rounding error to its vertices.
  for (size_t v = 0; v < 9; ++v) EXPECT_EQ(out[v], m.vertices[v]);
  for (size_t v = 9; v < 18; ++v) {
    EXPECT_NEAR(out[v][1], m.vertices[v][1] + 2.0f, 1e-5);
    EXPECT_EQ(out[v][0], m.vertices[v][0]);
  }
  // Same poses: identity per tooth, every vertex stays.
  EXPECT_EQ(av::deform(*b, av::relative(bound, bound)), m.vertices);
  EXPECT_EQ(av::deform(*b, {}), m.vertices);
  // A rotation moves the tooth's vertices rigidly.
  const auto turned = av::deform(*b, {{fdi(11), rot_z(M_PI / 2, 0.0)}});
  // Vertex 2 rests at (1, 2, 0.5), and a quarter turn about z takes (1, 2) to (-2, 1).
  EXPECT_NEAR(turned[2][0], -2.0f, 1e-5);
  EXPECT_NEAR(turned[2][1], 1.0f, 1e-5);
  // Teeth only in the bound poses are left out; unbound teeth pass through.
  const auto r2 = av::relative({{fdi(11), translation(1, 0, 0)}}, {{fdi(21), translation(5, 0, 0)}});
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2.at(fdi(11)), translation(1, 0, 0));
}

TEST(AlignerView, BindErrorsAndSmallModels) {
  const TwoTeeth m;
  std::vector<Vec3f> v = m.vertices;
  v[7][1] = std::nanf("");
  EXPECT_EQ(av::bind(v, m.model()).error().message(), "vertex 7 is not finite");
  // Three weights cannot fit 50 points times 2 teeth.
  const std::vector<float> few(3);
  EXPECT_EQ(av::bind(m.vertices, {m.teeth, m.points, few}).error().kind, av::BindError::Kind::Model);
  EXPECT_EQ(av::bind(m.vertices, {m.teeth, {}, {}}).error().message(),
            "the model has no points or its weights do not fit them");
  const std::vector<Vec3> bad{{0, 0, std::nan("")}};
  const std::vector<float> w1{1.0f, 0.0f};
  EXPECT_EQ(av::bind(m.vertices, {m.teeth, bad, w1}).error().kind, av::BindError::Kind::Message);
  // The weight matrix has a budget.
  const std::vector<Fdi> many(4096, fdi(11));
  const std::vector<Vec3> one{{0, 0, 0}};
  const std::vector<float> wmany(4096, 1.0f);
  // 16385 vertices times 4096 teeth is 67112960, just 4096 over the limit; 16384 vertices would
  // meet it exactly.
  const std::vector<Vec3f> lots(16385, Vec3f{0, 0, 0});
  const auto big = av::bind(lots, {many, one, wmany});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("more than 67108864 weights"), std::string::npos);
  // Points but no teeth: nothing bound, deform gives the rest positions.
  const auto none = av::bind(m.vertices, {{}, m.points, {}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->teeth.empty());
  EXPECT_EQ(av::deform(*none, {{fdi(11), translation(1, 0, 0)}}), m.vertices);
  // Three points: k = 3; a tooth weighted 0 everywhere gets no entry.
  const std::vector<Vec3> three{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // Each pair is one point's weights for teeth 11 and 21, so tooth 21 has zero throughout.
  const std::vector<float> w3{1, 0, 1, 0, 1, 0};
  const auto small = av::bind(m.vertices, {m.teeth, three, w3});
  ASSERT_TRUE(small);
  ASSERT_EQ(small->teeth.size(), 1u);
  EXPECT_EQ(small->teeth[0].fdi, fdi(11));
  // Vertex 17 sits at x = 24, some 22 mm from the nearest model point, and still gets full weight:
  // distance alone does not fade a binding.
  EXPECT_NEAR(small->weight(fdi(11), 17), 1.0f, 1e-6);
}

TEST(AlignerView, BindingIsTheSameOnAnyThreadCount) {
  std::vector<Fdi> teeth{fdi(11), fdi(12), fdi(13)};
  std::vector<Vec3> points;
  std::vector<float> weights;
  for (int i = 0; i < 600; ++i) {
    points.push_back({std::sin(i * 0.1) * 10, std::cos(i * 0.37) * 10, (i % 7) * 0.3});
    // Each point gets 0, 1/3 and 2/3 in rotating order, so the teeth overlap everywhere and any
    // change in summation order could show.
    for (int t = 0; t < 3; ++t) weights.push_back(float((i + t) % 3) / 3.0f);
  }
  std::vector<Vec3f> vertices;
  for (int i = 0; i < 3000; ++i)
    vertices.push_back({float(std::sin(i * 0.013) * 11), float(std::cos(i * 0.029) * 11), float((i % 11) * 0.2)});
  const av::BindModel model{teeth, points, weights};
  const auto runs = qv_jobs::under_thread_counts([&] {
    const auto b = av::bind(vertices, model);
    std::vector<std::vector<float>> w;
    for (const auto& t : b->teeth) w.push_back(t.weights);
    return std::pair{w, av::deform(*b, {{fdi(12), translation(0.5, 0, 0)}})};
  });
  // The runs are compared bit for bit, without a tolerance, for both the weights and the deformed
  // vertices.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}
