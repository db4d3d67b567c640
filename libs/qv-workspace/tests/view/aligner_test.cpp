/*
 * Checks what the aligner view derives from a case and how it words the results of its commands.
 * The first test stores one base per arch in the aligners state, puts that state into the case as
 * a module, and then asks what is shown at a stage. The second feeds hand-written values to the
 * text and toast builders, so it needs no case.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;
using qv_json::Value;
using Kind = ArchAligner::Kind;

TEST(AlignerView, ArchesAtTheShownStage) {
  const auto& base = *test::small_staged();
  qva_model::AlignersState s = test::aligners_of(base);
  const auto arches = aligner::arches(s);
  ASSERT_EQ(arches.size(), 2u);
  EXPECT_EQ(arches[0].first, ScanRole::Upper);
  const uint32_t last = arches[1].second;
  qv_case::CaseState c = base;
  // The key is taken before the layer is shown and the bases are added. The lower base must still
  // match it afterwards, so neither change may alter the key.
  const std::string key = qva_module::commands::aligner_view::view_key(c, s);
  s.aligner_view.shown = true;
  s.aligner_view.bases.push_back({ScanRole::Lower, 1, {}, false, 0, 0, key, 0});
  s.aligner_view.bases.push_back({ScanRole::Upper, 2, {}, false, 0, 0, "an older design", 0});
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  auto list = aligner::arch_aligners(c, 99);
  ASSERT_EQ(list.size(), 2u);
  // The upper arch is listed first although its base was pushed second. Its key differs from the
  // current one, which makes it out of date.
  EXPECT_EQ(list[0].second.kind, Kind::OutOfDate);
  EXPECT_EQ(list[1].second, (ArchAligner{Kind::Built, false, 1, last}));  // capped at the last stage
  EXPECT_TRUE(aligner::aligner_shown(c));
  EXPECT_TRUE(aligner::has_aligners(c));
  // The layer is already shown, so the toggle asks to hide it.
  EXPECT_EQ(aligner::toggle_layer(c, 3).params, Value({{"show", false}}));

  qv_case::CaseState none{qv_case::Case::make("P")};
  EXPECT_TRUE(aligner::arch_aligners(none, 1).empty());
  // Without aligners there is nothing to switch: the command stays empty and only a toast is
  // given.
  const auto t = aligner::toggle_layer(none, 1);
  EXPECT_TRUE(t.command.empty());
  EXPECT_EQ(t.toast->key, "ws-toast-aligner-none");
}

TEST(AlignerView, LinesAndReports) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  // The two numbers are the stage the aligner was built for and the stage shown. When they differ,
  // as 4 and 6, the text says the aligner was moved.
  const struct {
    ArchAligner a;
    const char* want;
  } lines[] = {{{Kind::None, false, 0, 3}, "Upper: not built yet"},
               {{Kind::OutOfDate, false, 0, 3}, "Upper: made for an earlier design or plan, not shown: build it again"},
               {{Kind::Built, true, 4, 4}, "Upper: the exact aligner of stage 4, as it is printed"},
               {{Kind::Built, false, 4, 4}, "Upper: the aligner of stage 4"},
               {{Kind::Built, false, 4, 6}, "Upper: stage 6, the aligner of stage 4 moved with the teeth"}};
  for (const auto& l : lines) EXPECT_EQ(aligner::arch_line(ScanRole::Upper, l.a), l.want);

  // A detail that is not a string is skipped, and with no text left there is no toast.
  EXPECT_FALSE(aligner::report(aligner::kViewCommand, Value::parse(R"({"notes": [{"detail": 3}]})")));
  auto notes = aligner::report(aligner::kViewCommand, Value::parse(R"({"notes": [{"detail": 3}, {"detail": "x"}, {"detail": "y"}]})"));
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, (ViewToast{2, "ws-toast-aligner-notes", "x\ny", true}));
  // The longest build counts, not the sum: 7.6 rounds to 8, while the sum would be 10.
  auto exact = aligner::report(aligner::kExactCommand, Value::parse(R"({"built": [{"seconds": 2.4}, {"seconds": 7.6}], "stage": 5})"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (ViewToast{1, "ws-toast-aligner-exact", "Stage 5: 8 s", false}));
  // A missing time counts as 0 and a negative stage is raised to 0.
  exact = aligner::report(aligner::kExactCommand, Value::parse(R"({"built": [{}], "stage": -1})"));
  EXPECT_EQ(exact->detail, "Stage 0: 0 s");
  EXPECT_FALSE(aligner::report(aligner::kViewCommand, Value::parse(R"({"built": [{"seconds": 1}]})")));
}

}  // namespace
}  // namespace qv_workspace
