// Rebuilding one tooth by hand, and renumbering closed teeth, which closes
// them again under their new numbers.
#include "case.hpp"

namespace qva_manual_test {
namespace {

constexpr const char* kRebuild = "aligners.manual.rebuild-tooth";

// 14 closed by the rebuild from its colours, built once.
const qv_case::CaseState& closed_case() {
  static const CaseState c = [] {
    auto a = run(kRebuild, base_case(), {{"fdi", 14}});
    EXPECT_TRUE(a) << a.error().message();
    return a->first;
  }();
  return c;
}

TEST(ManualRebuild, ClosesTheToothFromItsColoursOrASelection) {
  const CaseState& c = closed_case();
  const AlignersState s = data(c);
  ASSERT_TRUE(s.crowns.contains(fdi(14)));
  EXPECT_EQ(s.labels, data(base_case()).labels);  // unchanged colours stay the same blob
  // A selection of the tooth's own vertices less a few: the colours change, the tooth is closed again.
  auto lab = labels(c);
  Value sel = Value::array();
  size_t kept = 0;
  for (size_t i = 0; i < lab.size(); ++i)
    if (lab[i] == 14 && (kept++ % 10) != 0) sel.push_back(i);
  AlignersState posed = s;
  posed.setup.poses[fdi(14)] = qv_case::Pose::make({0.3, 0, 0}, {0, 0, 0, 1});
  auto r = run(kRebuild, with(c, posed), {{"fdi", 14}, {"vertices", sel}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["labels_changed"], true);
  EXPECT_EQ(r->second["setup_outdated"], true);
  EXPECT_TRUE(r->second["region"]["errors"].empty());
  EXPECT_TRUE(r->second["solid"].is_object());
  EXPECT_NE(data(r->first).crowns.at(fdi(14)), s.crowns.at(fdi(14)));
  EXPECT_TRUE(data(r->first).setup.poses.contains(fdi(14)));

  AlignersState miss = s;
  miss.missing.insert(fdi(15));
  const size_t n = lab.size();
  const struct {
    Value params;
    std::string text;
  } cases[] = {
      {Value(), "invalid: 0 is not a valid tooth number"},
      {{{"fdi", 15}}, "invalid: tooth 15 is marked missing: mark it present first"},
      {{{"fdi", 14}, {"vertices", Value::array()}}, "invalid: the selection is empty"},
      {{{"fdi", 14}, {"vertices", {n}}},
       "invalid: a vertex index is out of range (the upper scan has " + std::to_string(n) + " vertices)"},
      {{{"fdi", 14}, {"vertices", {0, 1, 2}}}, "invalid: Tooth 14: region too small for a crown"},
      {{{"fdi", 18}, {"resegment", true}}, "invalid: tooth 18 has no tooth mark"},
      {{{"fdi", 31}}, "invalid: the case has no lower scan"},
  };
  for (const auto& k : cases) {
    const std::string got = refusal(kRebuild, with(c, miss), k.params);
    EXPECT_EQ(got.substr(0, k.text.size()), k.text) << k.params.dump();
  }
  AlignersState bare = s;
  bare.labels.clear();
  EXPECT_NE(refusal(kRebuild, with(c, bare), {{"fdi", 21}}).find("the upper arch has no tooth colours"), std::string::npos);
}

TEST(ManualRebuild, RenumberingAClosedToothClosesItAgainUnderItsNewNumber) {
  // 14 (closed) and 13 (not closed) swap: the old 14, now 13, is closed again.
  auto r = run("aligners.preparation.numbering.renumber", closed_case(), {{"src", 14}, {"dst", 13}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["swap"], true);
  EXPECT_EQ(r->second["rebuilt"], Value::array({13}));
  EXPECT_EQ(r->second["dropped"]["solid"], true);
  const AlignersState s = data(r->first);
  EXPECT_TRUE(s.crowns.contains(fdi(13)));
  EXPECT_FALSE(s.crowns.contains(fdi(14)));
}

}  // namespace
}  // namespace qva_manual_test
