// Import reports into toasts, the scan-file test, the import parameters and
// a real import of the sample arches through "case.import".
#include <gtest/gtest.h>

#include "../save/fixture.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/report.hpp"
#include "qva_module/module.hpp"

namespace {

namespace imp = qv_workspace::import;
using qv_json::Value;
using qv_module_api::ToastLevel;
using qv_workspace::t;
using qv_workspace::t_args;

// Feeds hand-written import results to report_toasts() and compares the toasts as Shown values,
// then runs imports through a workspace. The report tests need no workspace, since the function
// turns a JSON result and a module name into a list. The later tests cover how import_dropped()
// filters files, how a role preset is used up, and a real import whose result passes through the
// same reporting. Levels are compared as the numbers behind ToastLevel, so reordering that enum
// would break the expected lists.
struct Shown {
  std::string title;
  int level;
  bool sticky;
  bool operator==(const Shown&) const = default;
};
std::vector<Shown> shown(const std::vector<imp::ReportToast>& list) {
  std::vector<Shown> out;
  for (const auto& r : list) out.push_back({r.toast.text, static_cast<int>(r.toast.level), r.sticky});
  return out;
}
Value warning(std::string code, std::string message) { return {{"code", code}, {"message", message}}; }

TEST(ImportFiles, ScanFilesAndParameters) {
  // Case does not matter and only the last extension counts, so "c.stl.zip" is refused. In
  // "dir/.stl" the whole name is ".stl", which std::filesystem treats as a name without an
  // extension.
  const std::pair<const char*, bool> files[] = {{"SCAN.STL", true}, {"a.Obj", true},    {"b.ply", true},
                                                {"c.stl.zip", false}, {"noext", false}, {"d.st", false},
                                                {"e.stla", false},   {"dir/.stl", false}};
  for (const auto& [f, yes] : files) EXPECT_EQ(imp::is_scan_file(f), yes) << f;
  const std::vector<std::filesystem::path> mix{"u.stl", "notes.pdf", "l.PLY"};
  const auto [scans, others] = imp::split_scan_files(mix);
  EXPECT_EQ(scans, (std::vector<std::filesystem::path>{"u.stl", "l.PLY"}));
  EXPECT_EQ(others, (std::vector<std::filesystem::path>{"notes.pdf"}));
  // One role is written to each file of the import. Without a role, as in the next check, the key
  // is left out altogether instead of being set to null.
  EXPECT_EQ(imp::params(scans, qv_case::ScanRole::Lower),
            (Value{{"files", {{{"path", "u.stl"}, {"role", "lower"}}, {{"path", "l.PLY"}, {"role", "lower"}}}}}));
  EXPECT_EQ(imp::params(scans, std::nullopt), (Value{{"files", {{{"path", "u.stl"}}, {{"path", "l.PLY"}}}}}));
  // The byte 0xff cannot occur in UTF-8. It becomes the replacement character U+FFFD, so the
  // parameters remain valid JSON text.
  const std::string bad = "bad\xff.stl";
  EXPECT_EQ(imp::params(std::vector<std::filesystem::path>{bad}, std::nullopt)["files"][0]["path"], "bad\uFFFD.stl");
}

TEST(ImportReport, ToastsInOrderWithTheirFolding) {
  (void)qva_module::loader();  // the module's names of cleared results
  {
    // A failed file without a reason, and a replacement without results.
    const Value r{{"failed", {Value::object()}}, {"replaced", true}, {"imported", {1}}};
    const auto list = imp::report_toasts(r, "aligners");
    // Failures come first and the summary of what was added comes last. Only the failure is
    // sticky.
    EXPECT_EQ(shown(list), (std::vector<Shown>{{"ws-toast-import-file-failed", 3, true},
                                               {"ws-toast-import-replaced", 0, false},
                                               {"ws-toast-imported", 1, false}}));
    EXPECT_EQ(list[0].toast.detail, "?");
    EXPECT_EQ(list[2].toast.detail, t("ws-import-added-one"));
  }
  {
    // Results cleared by the replacement take the replaced toast's place.
    const Value r{{"replaced_roles", {"upper"}}, {"module_cleared", {"seeds", 7, "no_such_result"}}};
    const auto list = imp::report_toasts(r, "aligners");
    ASSERT_EQ(shown(list), (std::vector<Shown>{{"ws-toast-import-cleared", 2, false}}));
    // A known result name is translated, an unknown one is shown as it stands, and the 7 is
    // skipped because it is not a string.
    EXPECT_EQ(list[0].toast.detail,
              t_args("ws-import-cleared-detail", {{"list", qv_i18n::tr("aligners-cleared-seeds") + ", no_such_result"}}));
  }
  {
    // A replacement warning carries the undo hint itself.
    const Value r{{"replaced", true}, {"warnings", {warning("replaced", "The upper scan was replaced.")}}};
    const auto list = imp::report_toasts(r, "aligners");
    ASSERT_EQ(shown(list), (std::vector<Shown>{{"ws-toast-warn-replaced", 2, true}}));
    EXPECT_EQ(list[0].toast.detail, "The upper scan was replaced. " + t("ws-import-replaced-detail"));
  }
  {
    // A moved role and the results it cleared share one toast; no separate cleared toast follows.
    const Value r{{"moved", {"upper"}}, {"module_cleared", {"seeds"}}};
    EXPECT_EQ(shown(imp::report_toasts(r, "aligners")),
              (std::vector<Shown>{{"ws-toast-role-changed", 2, false}}));
  }
  {
    // Eight minor warnings with three scans: two kept, six folded.
    Value warnings = Value::array();
    const char* codes[] = {"low_polygons", "tiny", "rescaled", "units_suspect", "bite_limit", "obj_objects_merged",
                           "bad_faces_removed", "mystery"};
    for (const char* c : codes) warnings.push_back(warning(c, std::string(c) + " text"));
    // This warning and the next are the sticky ones. They arrive after the minor ones but are
    // shown ahead of them.
    warnings.push_back(warning("arch_conflict", "taken"));
    // A warning may bring a translation key and arguments in place of a finished message.
    warnings.push_back({{"code", "provisional"}, {"key", "aligners-arch-warn-not-recognised"}, {"args", {{"n", 3}}}});
    warnings.push_back({{"code", "tiny"}});  // neither message nor key: no toast
    const Value r{{"warnings", warnings}, {"imported", {1, 2, 3}}};
    const auto list = imp::report_toasts(r, "aligners");
    // Three warnings get a toast of their own. The two sticky ones take two places, which leaves
    // one for the eight minor codes, so seven are folded. A code becomes a toast key with its
    // underscores turned into hyphens.
    EXPECT_EQ(shown(list), (std::vector<Shown>{{"ws-toast-warn-arch-conflict", 2, true},
                                               {"ws-toast-warn-provisional", 2, true},
                                               {"ws-toast-warn-units-suspect", 2, false},
                                               {"ws-toast-import-more", 2, false},
                                               {"ws-toast-imported", 1, false}}));
    EXPECT_EQ(list[1].toast.detail, qv_i18n::tr("aligners-arch-warn-not-recognised"));
    // The folded texts follow a fixed ranking and not the order of arrival: "rescaled" came third
    // but leads here, and the unknown code "mystery" goes last. The warning without any text is
    // not counted.
    EXPECT_EQ(list[3].toast.detail,
              t_args("ws-import-more-detail",
                     {{"count", "7"},
                      {"list", "rescaled text tiny text low_polygons text bad_faces_removed text obj_objects_merged "
                               "text bite_limit text mystery text"}}));
    EXPECT_EQ(list[4].toast.detail, t_args("ws-import-added-many", {{"count", "3"}}));
  }
  {
    // The folded list is cut at 220 characters, not bytes.
    Value warnings = Value::array();
    for (int i = 0; i < 6; ++i) warnings.push_back(warning("tiny", std::string(100, 'x') + "é"));
    const auto list = imp::report_toasts(Value{{"warnings", warnings}}, "aligners");
    // Six equal warnings give three toasts of their own and one that folds the other three.
    ASSERT_EQ(list.size(), 4u);
    const std::string detail = *list[3].toast.detail;
    // Each text is 101 characters, or 102 with the space after it. Two of them make 204, which
    // leaves 16 of the 220 for the third, and then the ellipsis is added. Counting bytes would
    // leave only 14, as "é" takes two bytes in UTF-8.
    const std::string expect = std::string(100, 'x') + "é " + std::string(100, 'x') + "é " + std::string(16, 'x') + "…";
    EXPECT_EQ(detail, t_args("ws-import-more-detail", {{"count", "3"}, {"list", expect}}));
  }
}

TEST(ImportFiles, DropsPresetsBusyAndDisplayName) {
  wstest::Built b = wstest::headless();
  EXPECT_EQ(imp::display_name(*b), t("ws-untitled"));
  // With no scan among the files nothing is started, and the notice lists bare file names without
  // their folders.
  imp::import_dropped(*b, std::vector<std::filesystem::path>{"/docs/a.pdf", "/docs/b.PDF"});
  EXPECT_TRUE(b->running.empty());
  EXPECT_EQ(b->toast_details(), (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                    {"ws-toast-drop-ignored", "a.pdf, b.PDF"}}));
  b->toasts.clear();
  b->import_role = qv_case::ScanRole::Lower;
  imp::import_dropped(*b, std::vector<std::filesystem::path>{"/s/u.stl", "/docs/a.pdf"});
  EXPECT_FALSE(b->import_role);  // a preset serves one import
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"ws-toast-drop-ignored"}));
  wstest::settle(*b);
  // The command was given the scan alone; the PDF dropped with it was filtered out beforehand.
  EXPECT_EQ(fake::flags(*b->current()).at("imported"), Value::array({"/s/u.stl"}));
  {
    wstest::Held held;
    b->run_leaf("fake.block");
    b->import_role = qv_case::ScanRole::Bite;
    imp::import_files(*b, std::vector<std::filesystem::path>{"/s/l.stl"});
    EXPECT_EQ(b->import_role, qv_case::ScanRole::Bite);  // refused: the preset stays
    EXPECT_EQ(b->toast_keys().back(), "ws-toast-busy");
  }
  wstest::settle(*b);
  b->file = "/cases/case-12.qvprj";
  // Once the case has a file, its name without folder and extension replaces the untitled text.
  EXPECT_EQ(imp::display_name(*b), "case-12");
}

TEST(ImportFiles, TheSampleArchesThroughCaseImport) {
  auto b = savetest::aligners();
  // import_files() runs whatever command import_spec holds, so this line points it at the built-in
  // import.
  b->import_spec = savetest::builtin("case.import");
  EXPECT_EQ(imp::scan_roles(b->menu), (std::vector<qv_case::ScanRole>{qv_case::ScanRole::Upper, qv_case::ScanRole::Lower,
                                                                       qv_case::ScanRole::Bite}));
  // No role is preset, so the roles checked below come from the import itself. The missing third
  // file must not stop the other two from landing.
  imp::import_files(*b, std::vector<std::filesystem::path>{savetest::sample("arch-upper.stl"),
                                                           savetest::sample("arch-lower.stl"),
                                                           "/no/such/file.stl"});
  wstest::settle(*b);
  const auto& scans = b->current()->case_.scans;
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].source_name, "arch-upper.stl");
  EXPECT_EQ(scans[0].role, qv_case::ScanRole::Upper);
  EXPECT_EQ(scans[1].role, qv_case::ScanRole::Lower);
  // The lower bound shows that the full surfaces arrived, not just scan entries with small or
  // empty meshes.
  for (const auto& s : scans) EXPECT_GT(b->current()->mesh(s.mesh)->faces.size(), 40000u);
  const auto keys = b->toast_keys();
  ASSERT_FALSE(keys.empty());
  // Only the first and last toasts are pinned down, so warnings about the sample scans may come
  // between them.
  EXPECT_EQ(keys.front(), "ws-toast-import-file-failed");
  EXPECT_EQ(keys.back(), "ws-toast-imported");
  EXPECT_EQ(b->toasts.back().toast.detail, t_args("ws-import-added-many", {{"count", "2"}}));
  EXPECT_TRUE(b->toasts.front().sticky);
  // Every toast of this import, for the record of what a clinician sees.
  for (const auto& [k, d] : b->toast_details()) std::cout << "  toast " << k << ": " << d.value_or("") << "\n";
  // A finished import asks the view to frame the scans that were added.
  EXPECT_TRUE(b->view.fit_requested);
}

}  // namespace
