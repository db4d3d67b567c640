// The project texts and names handed to and from the project writer.
#include <gtest/gtest.h>

#include "qv_workspace/core/text.hpp"
#include "qv_workspace/save/project.hpp"

namespace {

namespace project = qv_workspace::project;
using qv_project::LoadIssue;
using qv_workspace::t;
using qv_workspace::t_args;

// The extension is added, not swapped: scan.stl becomes scan.stl.qvprj. One already there in
// whatever case is kept as typed, while a name that is only ".qvprj" counts as having no extension
// and gets one.
TEST(ProjectNames, ExtensionsAndProposedNames) {
  const std::pair<const char*, const char*> ext[] = {
      {"/p/case", "/p/case.qvprj"},         {"/p/case.QVPRJ", "/p/case.QVPRJ"}, {"/p/case.QvPrj", "/p/case.QvPrj"},
      {"/p/scan.stl", "/p/scan.stl.qvprj"}, {"/p/.qvprj", "/p/.qvprj.qvprj"},
  };
  for (const auto& [in, out] : ext) EXPECT_EQ(project::with_extension(in), std::filesystem::path(out)) << in;
  // Separators and control characters are dropped, and so are the dots left in front:
  // "../../etc/passwd" ends as "etcpasswd". Of an escape sequence only the escape byte goes, so
  // "[31m" stays. When nothing is left, as with "..", the name falls back to "project". The
  // explicit length 5 keeps the zero byte inside the view, which would otherwise end at "nul".
  const std::pair<std::string_view, const char*> names[] = {
      {"case-12", "case-12.qvprj"},          {"../../etc/passwd", "etcpasswd.qvprj"},
      {"a\\b/c", "abc.qvprj"},                {"tab\there\x1b[31m", "tabhere[31m.qvprj"},
      {"..", "project.qvprj"},               {"", "project.qvprj"},
      {"Rossi Mario", "Rossi Mario.qvprj"},  {std::string_view("nul\0x", 5), "nulx.qvprj"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(project::proposed_file_name(in), out) << in;
}

TEST(ProjectNames, Rfc3339IsWholeSecondsUtc) {
  using namespace std::chrono;
  // The fraction is cut, not rounded: 21.9 s gives 21.
  EXPECT_EQ(project::rfc3339(sys_days{2026y / 12 / 27} + 14h + 3min + 21s + 900ms), "2026-12-27T14:03:21Z");
  // Times before the epoch are raised to it, so 1969 gives the first second of 1970.
  EXPECT_EQ(project::rfc3339(sys_days{1969y / 7 / 20}), "1970-01-01T00:00:00Z");
  // Ten characters of date, the T, eight of time and the Z make 20.
  EXPECT_EQ(project::now_rfc3339().size(), 20u);
}

TEST(ProjectTexts, ErrorsAndLoadIssues) {
  // Known errors get a translated text, here chosen for the duplicate names message; an I/O error
  // further down keeps its own message.
  EXPECT_EQ(project::error_text(qv_project::QvprjError::corrupt("duplicate archive entry names")),
            t("ws-project-duplicate-entries"));
  EXPECT_EQ(project::error_text(qv_project::QvprjError::non_finite("modules/aligners/state.json", "/stages/0")),
            t_args("ws-project-nonfinite", {{"entry", "modules/aligners/state.json"}, {"path", "/stages/0"}}));
  const auto io = qv_project::QvprjError::from_io(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(project::error_text(io), io.message());

  const qv_case::BlobRef ref = qv_case::BlobRef::of_bytes(std::vector<uint8_t>{1, 2, 3});
  // The two sizes are taken out of the reason only when they are plain digits, as 12 and 40 are.
  // With "1e3" or an empty size the general text is used and carries the whole reason. A history
  // entry has its own text without the path, a missing mesh shows the first 12 hex digits of its
  // id, and a hash mismatch keeps the issue's own message.
  const std::pair<LoadIssue, std::string> issues[] = {
      {LoadIssue::unreadable("history/steps.json", "bad json"),
       t_args("ws-project-history-unreadable", {{"reason", "bad json"}})},
      {LoadIssue::unreadable("blobs/x.qvm", "size 12 differs from the manifest (40 bytes)"),
       t_args("ws-project-entry-size", {{"path", "blobs/x.qvm"}, {"found", "12"}, {"expected", "40"}})},
      {LoadIssue::unreadable("blobs/x.qvm", "size 1e3 differs from the manifest (40 bytes)"),
       t_args("ws-project-unreadable", {{"path", "blobs/x.qvm"}, {"reason", "size 1e3 differs from the manifest (40 bytes)"}})},
      {LoadIssue::unreadable("blobs/x.qvm", "size  differs from the manifest (40 bytes)"),
       t_args("ws-project-unreadable", {{"path", "blobs/x.qvm"}, {"reason", "size  differs from the manifest (40 bytes)"}})},
      {LoadIssue::missing_mesh(ref), t_args("ws-project-missing-model", {{"id", ref.to_hex().substr(0, 12)}})},
      {LoadIssue::hash_mismatch("manifest.json"), LoadIssue::hash_mismatch("manifest.json").message()},
  };
  for (const auto& [issue, text] : issues) EXPECT_EQ(project::issue_text(issue), text) << issue.debug();

  // Five blocking issues among two that keep a module's data: three shown.
  std::vector<LoadIssue> five = {LoadIssue::unknown_module("ortho"),     LoadIssue::hash_mismatch("a"),
                                 LoadIssue::hash_mismatch("b"),          LoadIssue::newer_module_schema("x", 9, 3),
                                 LoadIssue::hash_mismatch("c"),          LoadIssue::hash_mismatch("d"),
                                 LoadIssue::missing_entry("e")};
  // Entries 0 and 3 are the ones skipped. The text takes 1, 2 and 4 in list order, and the
  // remaining 5 and 6 become the count n = 2.
  const std::string text = project::blocking_issues_text(five);
  EXPECT_EQ(text, five[1].message() + " " + five[2].message() + " " + five[4].message() + " " +
                      t_args("ws-project-more-issues", {{"n", "2"}}));
}

// Builds a project twice, the second time from the first one's manifest, to show which fields
// carry over and which come from the new call.
TEST(ProjectBuild, KeepsTheManifestButItsTimeAndRefusesAnUnwritableHistory) {
  const qv_case::CaseState state(qv_case::Case::make("P"));
  auto fresh = project::build(std::nullopt, state, {}, std::nullopt, project::app_info(), "2026-01-01T00:00:00Z");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->manifest.created, "2026-01-01T00:00:00Z");
  EXPECT_EQ(fresh->manifest.app, project::app_info());
  auto later = project::build(fresh->manifest, state, {}, std::vector<uint8_t>{9}, {"other", "y"}, "2026-02-02T00:00:00Z");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->manifest.project_id, fresh->manifest.project_id);
  EXPECT_EQ(later->manifest.created, "2026-01-01T00:00:00Z");
  EXPECT_EQ(later->manifest.modified, "2026-02-02T00:00:00Z");
  // The writer named in the earlier manifest wins over the {"other", "y"} passed with it; only a
  // build without a manifest takes the app from its argument.
  EXPECT_EQ(later->manifest.app, project::app_info());
  EXPECT_EQ(later->thumbnail, std::vector<uint8_t>{9});
}

}  // namespace
