/*
 * Pins how the visit parameters get their defaults, are read from JSON and are described in a
 * schema, then the error texts and the mesh check that produces some of them. Defaults and schema
 * both take a lookup function, so the tests can hide evidence keys and reach the fallbacks. The
 * mesh cases compare whole messages, which ties the wording to the order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qva_algo/evidence.hpp"
#include "qva_algo/visits/params.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::visits;

// Hides one key and passes the others to the real table, so the angular default must fall back to
// 2.0 whatever the table holds.
std::optional<double> no_angular(std::string_view key) {
  if (key == "tracking_angular") return std::nullopt;
  return evidence::param_f64(key);
}
std::optional<double> nothing(std::string_view) { return std::nullopt; }

TEST(VisitParams, DefaultsComeFromTheClinicalTableWithFallbacks) {
  const Params d = Params::defaults();
  // The expected value uses the same lookup and fallback, so the test holds with or without the
  // table entry.
  EXPECT_EQ(d.linear_mm, evidence::param_f64("tracking_linear").value_or(0.5));
  EXPECT_EQ(d.angular_deg, evidence::param_f64("tracking_angular").value_or(2.0));
  EXPECT_EQ(d.lag_speed, evidence::param_f64("lag_speed").value_or(0.75));
  EXPECT_TRUE(d.two_pass);
  EXPECT_EQ(Params::defaults(no_angular).angular_deg, 2.0);
  const Params f = Params::defaults(nothing);
  EXPECT_EQ(f.linear_mm, 0.5);
  EXPECT_EQ(f.lag_speed, 0.75);
}

TEST(VisitParams, ReadsMissingFieldsAsDefaultsAndRefusesUnknownOnes) {
  const Params d = Params::defaults();
  // A null value and an empty object both give the full defaults.
  EXPECT_EQ(*read_params(qv_json::Value()), d);
  EXPECT_EQ(*read_params(qv_json::Value::object()), d);
  auto p = read_params(qv_json::Value{{"linear_mm", 0.3}, {"two_pass", false}});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->linear_mm, 0.3);
  EXPECT_FALSE(p->two_pass);
  EXPECT_EQ(p->angular_deg, d.angular_deg);
  // An unknown key or a wrong type fails the whole read; neither is dropped in favour of a
  // default.
  EXPECT_FALSE(read_params(qv_json::Value{{"linear", 0.3}}).has_value());
  EXPECT_FALSE(read_params(qv_json::Value{{"two_pass", "yes"}}).has_value());
}

TEST(VisitParams, SchemaQuotesDescriptionsAndDefaults) {
  const qv_json::Value s = params_schema(no_angular);
  EXPECT_EQ(s["description"], "Parameters of the analysis.");
  EXPECT_EQ(s["additionalProperties"], false);
  const auto& p = s["properties"];
  // Adding a parameter changes this count.
  EXPECT_EQ(p.size(), 4u);
  EXPECT_EQ(p["angular_deg"]["default"], 2.0);
  EXPECT_EQ(p["linear_mm"]["format"], "double");
  EXPECT_EQ(p["two_pass"]["type"], "boolean");
  EXPECT_EQ(p["two_pass"]["default"], true);
  EXPECT_EQ(p["lag_speed"]["description"],
            "Velocity factor of the teeth that are behind, in the new aligners\n(evidence `lag_speed`), inside "
            "[`LAG_SPEED`].");
  // Limits must not appear as schema keywords; for lag_speed the range is mentioned in the
  // description text.
  for (const auto& [k, v] : p.items()) {
    EXPECT_FALSE(v.contains("minimum")) << k;
    EXPECT_FALSE(v.contains("maximum")) << k;
  }
}

// Input text passes through unchanged, the arch frame and registration errors put a fixed lead
// before the detail, and no_tooth takes no detail.
TEST(VisitError, DisplayTexts) {
  EXPECT_EQ(VisitError::input("the control scan is empty").message(), "the control scan is empty");
  EXPECT_EQ(VisitError::arch_frame("plan", "arch not found").message(),
            "the arch frame of the plan cannot be estimated: arch not found");
  EXPECT_EQ(VisitError::registration("the scan does not overlap the plan").message(),
            "the scan cannot be registered to the plan: the scan does not overlap the plan");
  EXPECT_EQ(VisitError::no_tooth().message(), "no tooth was recognised on the control scan: check the arch");
}

TEST(VisitMeshCheck, FirstFailingTestDecides) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<Vec3> v;
    std::vector<Tri> f;
    std::string message;  // empty: accepted
  };
  const std::vector<Vec3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Rows with two faults fix the order: with three vertices, index 3 is out of range and is
  // reported before the NaN vertex. The same vertices with face 0, 1, 2 reach the finite check.
  const std::vector<Case> cases{
      {{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}, "the control scan is empty"},
      {tri, {}, "the control scan is empty"},
      {tri, {{0, 1, 3}}, "the control scan has a triangle with a vertex out of range"},
      {{{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}, {{0, 1, 3}}, "the control scan has a triangle with a vertex out of range"},
      {{{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}, {{0, 1, 2}}, "the control scan has a vertex that is not finite"},
      {{{0, 0, 0}, {1, 0, inf}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}}, "the control scan has a vertex that is not finite"},
      {tri, {{0, 1, 2}, {0, 0, 2}}, ""},  // degenerate faces accepted
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}, {{0, 1, 2}}, ""},  // an unused vertex accepted
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto r = MeshRef{cases[i].v, cases[i].f}.check("control scan");
    if (cases[i].message.empty()) {
      EXPECT_TRUE(r.has_value()) << i;
    } else {
      // The lines below read the error, so a mesh accepted by mistake must end the test here.
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error().kind, VisitError::Kind::Input) << i;
      EXPECT_EQ(r.error().message(), cases[i].message) << i;
    }
  }
}

}  // namespace
