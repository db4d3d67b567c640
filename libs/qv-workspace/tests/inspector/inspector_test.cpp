// The inspector card's Run button and tools, and the operations of its flow.
#include <gtest/gtest.h>

#include "../core/support.hpp"
#include "qv_workspace/inspector/inspector.hpp"

namespace {

namespace insp = qv_workspace::inspector;
using K = qv_module_api::LeafInput::Kind;
using insp::RunButton;
using insp::RunStyle;
using qv_workspace::function::Tool;

// The command is looked at before the input kind: import-scans with no input still reads
// ws-btn-choose-scans, and visits with a ScanFile input reads ws-btn-visit. A finished step's
// button turns Secondary unless it is also the next one, while the buttons that choose a file or
// folder stay Primary after a run.
TEST(Inspector, RunTextAndStyle) {
  struct Row {
    std::string_view command;
    K input;
    bool done, next;
    RunButton want;
  };
  const Row rows[] = {
      {"aligners.teeth.build", K::None, true, false, {"ws-btn-run-again", RunStyle::Secondary}},
      {"aligners.teeth.build", K::None, false, false, {"ws-btn-run", RunStyle::Primary}},
      {"aligners.teeth.build", K::None, true, true, {"ws-btn-run-again", RunStyle::Primary}},
      {"aligners.case.import-scans", K::None, true, false, {"ws-btn-choose-scans", RunStyle::Primary}},
      {"aligners.followup.visits", K::ScanFile, false, false, {"ws-btn-visit", RunStyle::Primary}},
      {"aligners.production.print", K::None, true, false, {"ws-btn-print", RunStyle::Secondary}},
      {"aligners.output.export-all", K::Folder, true, false, {"ws-btn-export", RunStyle::Primary}},
      {"x.open", K::Folder, true, false, {"ws-btn-choose-folder", RunStyle::Primary}},
      {"x.scan", K::ScanFile, true, false, {"ws-btn-choose-scan", RunStyle::Primary}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(insp::run_button(r.command, r.input, r.done, r.next), r.want) << r.command << " " << r.done << r.next;
  }
}

TEST(Inspector, CardsAndTheirTools) {
  const auto teeth = insp::function_of("aligners.teeth.find");
  EXPECT_EQ(teeth.params, insp::FunctionPanel::Params::ModuleInspector);
  // Vector equality also pins the order of the tools, not just the set.
  EXPECT_EQ(teeth.tools, (std::vector<Tool>{Tool::Seeds, Tool::Delete, Tool::Renumber, Tool::Missing}));
  // The id starts with fake, not aligners, so the import card must not depend on the module's
  // prefix.
  const auto import = insp::function_of("fake.case.import-scans");
  EXPECT_EQ(import.params_panel, "import_role_params");
  EXPECT_EQ(import.corrections, "import_scan_list");
  EXPECT_EQ(insp::function_of("fake.segment").manual, insp::FunctionPanel::Manual::None);
  EXPECT_TRUE(insp::function_of("aligners.preparation.segmentation.automatic").params_advanced);
  // No tool of the fake module's set is registered: none is kept.
  wstest::Built b = wstest::headless();
  EXPECT_TRUE(insp::kept_tools(*b, teeth, true).empty());
}

TEST(Inspector, LeafAnswersAndDiagnosisEdits) {
  wstest::Built b = wstest::headless();
  // A leaf without an input, or an unknown leaf, ignores the answer.
  insp::answer_leaf_input(*b, {"fake.segment", std::filesystem::path("/x")});
  insp::answer_leaf_input(*b, {"fake.nowhere", std::filesystem::path("/x")});
  EXPECT_TRUE(b->running.empty());
  EXPECT_TRUE(b->toasts.empty());
  {
    wstest::Held held;
    // fake.block has been started when the edit arrives, so the edit is refused. The exact list
    // allows one busy toast and no second message.
    b->run_leaf("fake.block");
    insp::edit_diagnosis(*b, 0, 1, 2.0);
    EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"ws-toast-busy"}));
  }
  // held has left its scope by now. Settling inside it would wait on a job that is still being
  // held.
  wstest::settle(*b);
  // After the ignored answers and the refused edit, the flow offers the scan import as its next
  // step.
  EXPECT_EQ(insp::next_step(*b), std::optional<std::string_view>("fake.case.import-scans"));
}

}  // namespace
