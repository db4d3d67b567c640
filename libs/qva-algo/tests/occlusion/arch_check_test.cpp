#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "qv_json/json.hpp"
#include "qva_algo/occlusion/arch_check.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using anatomy::Arch;
using arch_check::next_arch;
using arch_check::Trial;
using arch_check::Trials;
constexpr auto kNone = std::nullopt;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ArchCheck, NextArch) {
  struct Case {
    Arch tried;
    Trials trials;
    std::optional<Arch> want;
  };
  const Trial fits{0.2, 0.5};
  const Case cases[] = {
      {Arch::Lower, {}, kNone},
      {Arch::Upper, {}, kNone},
      // A lone lower trial: moved when it looks upper or fits badly.
      {Arch::Lower, {{Arch::Lower, {0.3, 0.62}}}, Arch::Upper},
      {Arch::Lower, {{Arch::Lower, {1.0, 0.61}}}, kNone},
      {Arch::Lower, {{Arch::Lower, {1.01, 0.61}}}, Arch::Upper},
      {Arch::Lower, {{Arch::Lower, {0.5, std::nullopt}}}, kNone},
      {Arch::Lower, {{Arch::Lower, {kInf, std::nullopt}}}, Arch::Upper},
      // Only the upper trial present, whichever arch was tried.
      {Arch::Lower, {{Arch::Upper, {5.0, 0.9}}}, kNone},
      {Arch::Upper, {{Arch::Upper, {5.0, 0.9}}}, kNone},
      // Both tried as lower: never moved again.
      {Arch::Lower, {{Arch::Upper, {0.1, 0.8}}, {Arch::Lower, {3.0, 0.9}}}, kNone},
      // Both tried as upper: the upper fit against k times the lower fit.
      {Arch::Upper, {{Arch::Upper, {1.0, 0.8}}, {Arch::Lower, {2.0, 0.5}}}, kNone},
      {Arch::Upper, {{Arch::Upper, {1.01, 0.8}}, {Arch::Lower, {2.0, 0.5}}}, Arch::Lower},
      {Arch::Upper, {{Arch::Upper, {1.01, 0.8}}, {Arch::Lower, {2.0, std::nullopt}}}, Arch::Lower},
      {Arch::Upper, {{Arch::Upper, {2.0, 0.8}}, {Arch::Lower, {2.0, 0.7}}}, kNone},
      {Arch::Upper, {{Arch::Upper, {2.01, 0.8}}, {Arch::Lower, {2.0, 0.7}}}, Arch::Lower},
      {Arch::Upper, {{Arch::Upper, {kInf, std::nullopt}}, {Arch::Lower, fits}}, Arch::Lower},
      {Arch::Upper, {{Arch::Upper, {kInf, std::nullopt}}, {Arch::Lower, {kInf, std::nullopt}}}, kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(next_arch(cases[i].tried, cases[i].trials), cases[i].want) << "case " << i;
}

TEST(ArchCheck, TrialJson) {
  EXPECT_EQ(*qv_json::to_text(Trial{0.42, std::nullopt}), R"({"fit":0.42,"ratio":null})");
  EXPECT_EQ(*qv_json::to_text(Trial{0.0, 0.75}), R"({"fit":0.0,"ratio":0.75})");
  const auto none = qv_json::to_text(Trial::of({}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, R"({"fit":null,"ratio":null})");
}

// Mesiodistal crown widths of a fixture: the extent of each crown's
// vertices along its tooth's own x axis.
autoseed::Widths measured(const qva_testkit::ArchFixture& f) {
  const auto& labels = *f.mesh.vertex_labels;
  std::map<uint16_t, std::pair<double, double>> span;
  std::map<uint16_t, qv_case::Pose> to_tooth;
  for (const auto& [fdi, t] : f.teeth) to_tooth[fdi.get()] = t.frame.pose.inverse();
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto it = to_tooth.find(labels[i]);
    if (it == to_tooth.end()) continue;
    const auto& v = f.mesh.vertices[i];
    const double x = it->second.apply_point({v[0], v[1], v[2]})[0];
    auto [s, inserted] = span.try_emplace(labels[i], x, x);
    s->second.first = std::min(s->second.first, x);
    s->second.second = std::max(s->second.second, x);
  }
  autoseed::Widths w;
  for (const auto& [label, s] : span) w[*qv_case::Fdi::try_from(static_cast<uint8_t>(label))] = s.second - s.first;
  return w;
}

// The fixture arches, with the trials a run gathers for one scan: a lower
// scan is kept; an upper scan imported as the lower arch is moved to the
// upper arch and kept there; a lower scan that fits worse as upper than as
// lower goes back. Ideal teeth, crowded teeth and missing premolars.
TEST(ArchCheck, FixtureArches) {
  using qva_testkit::ArchParams;
  const auto fdis = [](std::initializer_list<uint8_t> ns) {
    std::vector<qv_case::Fdi> v;
    for (uint8_t n : ns) v.push_back(*qv_case::Fdi::try_from(n));
    return v;
  };
  struct Variant {
    const char* name;
    std::optional<demo::Severity> malposition;
    std::vector<qv_case::Fdi> missing;
  };
  const Variant variants[] = {{"ideal", std::nullopt, {}},
                              {"moderate", demo::Severity::Moderate, {}},
                              {"no premolars", std::nullopt, fdis({14, 24, 34, 44})}};
  // The same widths numbered as the teeth of the other arch.
  const auto renumbered = [](const autoseed::Widths& w) {
    autoseed::Widths out;
    for (const auto& [fdi, x] : w) out[qva_model::other_arch_fdi(fdi)] = x;
    return out;
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const auto arch = [&](Arch a) {
      ArchParams p;
      p.arch = a;
      p.seed = 5;
      p.target_faces = 20'000;
      p.malposition = v.malposition;
      for (auto t : v.missing)
        if (t.is_upper() == (a == Arch::Upper)) p.missing.push_back(t);
      return measured(*qva_testkit::make_arch(p));
    };
    const auto upper = arch(Arch::Upper), lower = arch(Arch::Lower);
    ASSERT_GE(upper.size(), 10u);
    ASSERT_GE(lower.size(), 10u);
    const Trial u = Trial::of(upper), l = Trial::of(lower);
    const Trial upper_as_lower = Trial::of(renumbered(upper)), lower_as_upper = Trial::of(renumbered(lower));
    ASSERT_TRUE(u.ratio && l.ratio && upper_as_lower.ratio && lower_as_upper.ratio);
    std::printf("%s: upper scan as upper fit %.3f, as lower %.3f, ratio %.3f; lower scan as lower %.3f, as upper %.3f, ratio %.3f\n",
                v.name, u.fit, upper_as_lower.fit, *u.ratio, l.fit, lower_as_upper.fit, *l.ratio);
    EXPECT_GE(*u.ratio, 0.62);
    EXPECT_LT(*l.ratio, 0.62);
    EXPECT_LT(u.fit, 0.5);
    EXPECT_LT(l.fit, 0.5);

    EXPECT_EQ(next_arch(Arch::Lower, {{Arch::Lower, l}}), kNone);
    EXPECT_EQ(next_arch(Arch::Upper, {{Arch::Upper, u}}), kNone);
    EXPECT_EQ(next_arch(Arch::Lower, {{Arch::Lower, upper_as_lower}}), Arch::Upper);
    EXPECT_EQ(next_arch(Arch::Upper, {{Arch::Upper, u}, {Arch::Lower, upper_as_lower}}), kNone);
    EXPECT_EQ(next_arch(Arch::Upper, {{Arch::Upper, lower_as_upper}, {Arch::Lower, l}}), Arch::Lower);
  }
}

}  // namespace
