// The workspace over the real aligner module: its shortcuts and a scan from
// the scan window imported through the module's own import command.
#include <gtest/gtest.h>

#include "qva_module/module.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"
#include "support.hpp"

namespace {

using namespace wstest;

// Stands in for the scan window. Taking the outputs empties the list, so each one is handed over
// once; the results are kept in order for the test, without their ids.
struct OneScan final : qv_workspace::workspace::ScanWindow {
  std::vector<qv_workspace::workspace::ScanOutput> outputs;
  std::vector<std::expected<qv_json::Value, qv_workspace::workspace::ScanFailure>> done;
  std::vector<qv_workspace::workspace::ScanOutput> take_outputs() override { return std::exchange(outputs, {}); }
  void output_done(uint64_t, std::expected<qv_json::Value, qv_workspace::workspace::ScanFailure> r) override {
    done.push_back(std::move(r));
  }
};

TEST(AlignerWorkspace, ShortcutsAndAScannedArchLandAsOneVersion) {
  auto window = std::make_unique<OneScan>();
  // The options take ownership of the window, so a plain pointer is kept to feed it. It stays
  // usable as long as the workspace lives.
  OneScan* scans = window.get();
  Options o;
  o.scan_window = std::move(window);
  o.log = [](const LogEvent&) {};
  auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(), std::nullopt, std::nullopt,
                                         std::move(o));
  ASSERT_TRUE(made);
  Workspace& ws = **made;
  EXPECT_EQ(ws.shortcut_labels.at("aligners.preparation.segmentation.automatic"), "A");
  EXPECT_EQ(ws.shortcut_labels.at("aligners.planning.aligners"), "S");
  ASSERT_TRUE(ws.import_spec);
  EXPECT_EQ(ws.import_spec->id, "aligners.case.import-scans");
  // The import step counts as done only once the case holds a scan, which is checked again after
  // the import.
  EXPECT_FALSE(ws.is_done("aligners.case.import-scans"));

  const auto folder = std::filesystem::temp_directory_path() / "qv-workspace-aligner-scan";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(qva_testkit::write_scan(qva_testkit::test_arch(qva_testkit::Arch::Upper).mesh, folder / "upper.stl"));
  // The `TempFolder` travels with the output and keeps the scan's folder on disk until the import
  // has read the file.
  scans->outputs.push_back({folder / "upper.stl", std::make_shared<qv_workspace::workspace::TempFolder>(folder), 1,
                            qv_case::ScanRole::Upper});
  // Polling fetches the output and starts the import; settling waits until it has landed.
  ws.poll();
  settle(ws);
  ASSERT_EQ(scans->done.size(), 1u);
  ASSERT_TRUE(scans->done[0].has_value()) << scans->done[0].error().detail;
  const auto& c = ws.current()->case_;
  ASSERT_EQ(c.scans.size(), 1u);
  EXPECT_EQ(c.scans[0].role, qv_case::ScanRole::Upper);
  // The initial version and one for the import, so a single undo below removes the scan again.
  EXPECT_EQ(ws.undo_stack.versions().size(), 2u);
  EXPECT_FALSE(ws.is_clean());
  EXPECT_TRUE(ws.is_done("aligners.case.import-scans"));
  EXPECT_EQ(ws.toast_keys(), std::vector<std::string>{"ws-toast-imported"});  // the import report
  // Once the import is over, nothing holds the `TempFolder` any more and the folder goes with it.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(ws.undo());
  EXPECT_TRUE(ws.current()->case_.scans.empty());
}

}  // namespace
