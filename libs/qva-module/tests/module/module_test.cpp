/*
 * Exercises `AlignersModule` from outside, the way a host program would: identity, invoking and
 * selecting entries, registration, scenes and texts. Invoking a leaf selects it and leaves its
 * effect in the context, as a toast or a queued command, which is where the tests look. The scene
 * test depends on the order of its calls, and the language test changes a global setting and puts
 * it back.
 */
#include <gtest/gtest.h>

#include "../fixtures.hpp"
#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/menu/tree.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module;
using qv_module_api::ModuleError;

// `jobs` has to stay above `ctx`: members are initialised in the order they are declared, and the
// initialiser of `ctx` uses it.
struct Ctx {
  qv_jobs::JobSystem jobs = *qv_jobs::JobSystem::create(1);
  qv_module_api::ModuleCtx ctx{{}, {}, std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P")), jobs};
};

TEST(AlignersModule, IdentityAndDelegates) {
  AlignersModule m;
  EXPECT_EQ(m.id(), "aligners");
  EXPECT_EQ(m.name_key(), "aligners-name");
  EXPECT_EQ(m.version(), "0.2.0-alpha.14");
  EXPECT_EQ(m.menu().roots.size(), 6u);
  EXPECT_EQ(m.commands().size(), 24u);
  // Compared with the registry and not with a number, so a new command needs no change here,
  // unlike the two counts above, which the menu test repeats.
  EXPECT_EQ(m.command_specs().size(), commands::all().size());
  EXPECT_TRUE(m.scene().empty());
  EXPECT_EQ(m.data_codec().current, 3u);
  EXPECT_FALSE(m.selected());
  EXPECT_TRUE(m.find_edit.text.empty());
  EXPECT_FALSE(m.study_edit);
  EXPECT_NE(AlignersModule::initial_state().downcast_ref<qva_model::AlignersState>(), nullptr);
  EXPECT_EQ(qv_i18n::tr("aligners-name"), "Aligners");
}

TEST(AlignersModule, InvokeCases) {
  AlignersModule m;
  Ctx c;
  // Groups, unknown ids and tools are not menu leaves.
  for (std::string_view id : {"aligners.case", "aligners.nothing", "aligners.preparation.numbering.place-seeds"}) {
    auto r = m.invoke(id, c.ctx);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), ModuleError::unknown_command(id));
    EXPECT_EQ(r.error().message(), "unknown command " + std::string(id));
    // A refused id must leave the selection empty, so the check comes before any leaf has been
    // invoked.
    EXPECT_FALSE(m.selected());
  }
  // Every leaf selects itself; one without a registered command only toasts.
  for (const tree::Node* n : tree::leaves()) {
    // Each leaf gets a fresh context, so the toasts and commands counted below are its own. The
    // module is shared, and its selection moves on from leaf to leaf.
    Ctx one;
    ASSERT_TRUE(m.invoke(n->id, one.ctx)) << n->id;
    EXPECT_EQ(m.selected(), n->id);
    if (!commands::is_registered(n->id)) {
      ASSERT_EQ(one.ctx.toasts.size(), 1u);
      EXPECT_EQ(one.ctx.toasts[0].text, "module-command-not-available");
      EXPECT_EQ(one.ctx.toasts[0].level, qv_module_api::ToastLevel::Info);
      EXPECT_FALSE(one.ctx.toasts[0].detail);
      EXPECT_TRUE(one.ctx.commands.empty());
    } else {
      // Import and the leaves with an input kind need a choice from the user first, so they queue
      // nothing yet; the other registered leaves queue exactly one command.
      const bool asks = n->id == "aligners.case.import-scans" || n->input.kind != qv_module_api::LeafInput::Kind::None;
      EXPECT_EQ(one.ctx.commands.size(), asks ? 0u : 1u) << n->id;
    }
  }
}

TEST(AlignersModule, FindTeethParametersComeFromTheCase) {
  qva_module_test::Fixture f;
  f.s.settings.find_teeth.third_molars = true;
  f.s.settings.find_teeth.missing = {18};
  const auto state = f.with_state();
  EXPECT_EQ(find_teeth::leaf_params(state), f.s.settings.find_teeth.leaf_params());
  // A case without aligners data falls back on the default settings.
  EXPECT_EQ(find_teeth::leaf_params(qv_case::CaseState(qv_case::Case::make("P"))),
            qva_model::FindTeethSettings{}.leaf_params());
}

TEST(AlignersModule, SelectAndDuplicateRegistration) {
  AlignersModule m;
  // A group can be selected although `invoke` refuses it. A tool is refused here too, and `select`
  // with an unknown id keeps the former selection.
  EXPECT_TRUE(m.select_entry("aligners.planning"));
  EXPECT_EQ(m.selected(), "aligners.planning");
  EXPECT_FALSE(m.select_entry("aligners.planning.setup.line"));
  m.select("nothing");
  EXPECT_EQ(m.selected(), "aligners.planning");

  qv_module_api::ModuleRegistry reg;
  ASSERT_TRUE(AlignersModule::register_into(reg));
  auto again = AlignersModule::register_into(reg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "module aligners is already registered");
  EXPECT_EQ(reg.ids().size(), 1u);
}

TEST(AlignersModule, ScenesAppendAlignersAndReportReadiness) {
  qva_module_test::Fixture f;
  const auto state = f.with_state();
  AlignersModule m;
  // The first call does not wait and reports that the scene is not ready. `scene_at` then waits
  // for the result, after which the same call without waiting finds it ready. Swapping the calls
  // would lose the first case.
  auto [first, ready] = m.scene_at_nowait(state, 1);
  EXPECT_FALSE(ready);
  const auto waited = m.scene_at(state, 1);
  ASSERT_EQ(waited.size(), 3u);
  EXPECT_TRUE(waited[2].mesh);
  auto [after, now_ready] = m.scene_at_nowait(state, 1);
  EXPECT_TRUE(now_ready);
  // A module going away with workers still running joins them.
  { AlignersModule busy; busy.scene_at_nowait(state, 1); }
}

TEST(AlignersModule, MessagesInBothLanguages) {
  AlignersModule m;
  // Every menu, tool and description key has a text of its own.
  for (const auto& d : m.commands()) {
    EXPECT_TRUE(qv_i18n::has(d.label_key)) << d.label_key;
    EXPECT_TRUE(qv_i18n::has(d.doc_key)) << d.doc_key;
  }
  for (const tree::Node* n : tree::all_nodes()) EXPECT_TRUE(qv_i18n::has(n->label_key)) << n->label_key;
  for (const auto& s : m.command_specs()) EXPECT_TRUE(qv_i18n::has(s.label_key)) << s.label_key;
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(qv_i18n::tr("aligners-menu-followup"), "Visite");
  EXPECT_EQ(qv_i18n::tr("aligners-cmd-detect-arch"), "Riconoscimento dell'arcata");
  // The language is shared by the whole process: left on Italian, it would break tests that expect
  // English, such as the "Aligners" name above.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  EXPECT_EQ(qv_i18n::tr("aligners-menu-followup"), "Follow-up");
}

}  // namespace
