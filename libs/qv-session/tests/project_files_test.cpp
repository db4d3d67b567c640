// Project files through the session: new, open, save, read-only files,
// dirty tracking and the time stamps.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qv_project/write.hpp"
#include "qv_session/session.hpp"

namespace {

namespace fs = std::filesystem;
using qv_json::Value;
using qv_session::Session;
using qv_session::SessionError;
using qv_session_test::error_text;
using qv_session_test::TempDir;

using qv_session_test::json;

// Runs a Session against real files in a temporary folder and checks what each step leaves behind:
// path, manifest, undo stack, dirty flag and view. The ProjectFiles fixture supplies the folder
// and an import that gives the session something to save. Within a test the order matters, since
// each block asserts on the state left by the one before it. Several failure cases check the error
// and also that the session still holds its old state. The first test needs no files and covers
// the file name rule and the time stamp text.
TEST(ProjectNames, ExtensionAndTimeStamps) {
  using qv_session::with_extension;
  EXPECT_EQ(with_extension("d/case"), fs::path("d/case.qvprj"));
  EXPECT_EQ(with_extension("d/case.QVPRJ"), fs::path("d/case.QVPRJ"));
  // A foreign extension is kept and the project extension is added after it, so "case.zip" and
  // "case" never map to the same project file.
  EXPECT_EQ(with_extension("case.zip"), fs::path("case.zip.qvprj"));
  // std::filesystem treats a lone leading dot as part of the stem, so this name has no extension
  // yet and gets one.
  EXPECT_EQ(with_extension(".qvprj"), fs::path(".qvprj.qvprj"));
  EXPECT_EQ(with_extension("a.qvprj.x"), fs::path("a.qvprj.x.qvprj"));

  using qv_session::rfc3339;
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  // 951782400 is 11016 whole days of 86400 seconds. The year 2000 is divisible by 400 and so keeps
  // its leap day; the next value is 86399 seconds later, still the same day.
  EXPECT_EQ(rfc3339(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(rfc3339(951868799), "2000-02-29T23:59:59Z");
  EXPECT_EQ(rfc3339(1709251199), "2024-02-29T23:59:59Z");
  EXPECT_EQ(rfc3339(253402300799), "9999-12-31T23:59:59Z");
  // One second past the last four-digit year the text grows by a digit instead of wrapping or
  // being cut.
  EXPECT_EQ(rfc3339(253402300800), "10000-01-01T00:00:00Z");
  // Ten characters of date, the T, eight of time and the Z make 20.
  EXPECT_EQ(qv_session::now_rfc3339().size(), 20u);
}

class ProjectFiles : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test goes on, so its later
  // checks may fail as well.
  void import_scan(Session& s, const std::string& name = "upper.obj") {
    auto r = s.execute("case.import", Value{{"path", qv_session_test::write_box(dir_ / name).string()}, {"role", "upper"}});
    ASSERT_TRUE(r) << r.error().message();
  }
  TempDir dir_;
};

TEST_F(ProjectFiles, SaveAndOpenRoundTrip) {
  Session s;
  // Null parameters count as "no path given", so this gets as far as the missing file, while the
  // number below is already refused when the parameters are parsed.
  EXPECT_EQ(error_text(s.execute("project.save", nullptr)), "the project has no file yet: give a path");
  EXPECT_EQ(error_text(s.execute("project.save", json(R"({"path": 3})"))),
            "project.save: invalid: parameters: invalid type: integer `3`, expected a string");

  ASSERT_TRUE(s.execute("project.new", json(R"({"patient_code": "P-17"})")));
  import_scan(s);
  ASSERT_TRUE(s.execute("view.set", json(R"({"preset": "top"})")));
  // The import makes the session dirty; a view change alone does not.
  EXPECT_TRUE(s.is_dirty());

  // The path is given without an extension, and the reply must name the file really written.
  const Value saved = s.execute("project.save", Value{{"path", (dir_ / "case").string()}}).value();
  const fs::path file = dir_ / "case.qvprj";
  EXPECT_EQ(saved["path"], file.string());
  EXPECT_EQ(saved["bytes"], fs::file_size(file));
  EXPECT_EQ(saved["warnings"], Value::array());
  EXPECT_FALSE(s.is_dirty());
  ASSERT_TRUE(s.manifest());
  EXPECT_EQ(saved["project_id"], s.manifest()->project_id.to_string());
  EXPECT_EQ(s.manifest()->app.version, QV_PROJECT_VERSION);
  EXPECT_EQ(s.manifest()->app.commit, "dev");
  const Value project = s.inspect("project").value();
  EXPECT_EQ(project["path"], file.string());
  EXPECT_EQ(project["project_id"], saved["project_id"]);
  EXPECT_EQ(project["created"], s.manifest()->created);

  // A second save without a path goes to the same file and keeps the id.
  const std::string created = s.manifest()->created;
  // The undo takes the import back, so the current version is no longer the saved one and the
  // second save writes a case without the scan.
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(s.is_dirty());
  const Value again = s.execute("project.save", nullptr).value();
  EXPECT_EQ(again["path"], file.string());
  EXPECT_EQ(again["project_id"], saved["project_id"]);
  EXPECT_EQ(s.manifest()->created, created);
  EXPECT_TRUE(fs::exists(dir_ / "case.qvprj.bak"));
  // Redo and a third save put the scan back into the file; without them the open below would
  // report 0 scans.
  ASSERT_TRUE(s.redo());
  ASSERT_TRUE(s.execute("project.save", json("[]")));

  // Taken before project.new replaces the case, to compare with the reference read back from the
  // file.
  const auto blob = s.current()->case_.scans[0].mesh;
  ASSERT_TRUE(s.execute("project.new", nullptr));
  EXPECT_FALSE(s.path());
  EXPECT_EQ(s.current()->case_.patient_code, "");

  const Value opened = s.execute("project.open", Value{{"path", file.string()}}).value();
  EXPECT_EQ(opened, (Value{{"path", file.string()},
                           {"read_only", false},
                           {"issues", Value::array()},
                           {"patient_code", "P-17"},
                           {"scans", 1},
                           {"modules", Value::array()},
                           {"discarded_unsaved_changes", false}}));
  EXPECT_EQ(s.current()->case_.scans[0].mesh, blob);
  // An equal reference alone would not show that the mesh data was loaded too, so it is looked up.
  EXPECT_TRUE(s.current()->mesh(blob));
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
  EXPECT_EQ(s.view().at("preset"), "top");  // the view is not part of the case
  EXPECT_EQ(s.manifest()->project_id.to_string(), saved["project_id"].get<std::string>());
}

TEST_F(ProjectFiles, OpenReportsDiscardedChangesAndKeepsTheSessionOnFailure) {
  Session s;
  import_scan(s);
  ASSERT_TRUE(s.save(dir_ / "a.qvprj"));
  // Removing the scan after the save makes the session dirty, so the first open reports discarded
  // changes. That open leaves it clean, and the second reports none.
  ASSERT_TRUE(s.execute("case.remove-scan", Value{{"scan_id", s.current()->case_.scans[0].id.to_string()}}));
  EXPECT_EQ(s.execute("project.open", Value{{"path", (dir_ / "a.qvprj").string()}}).value()["discarded_unsaved_changes"],
            true);
  EXPECT_EQ(s.execute("project.open", Value{{"path", (dir_ / "a.qvprj").string()}}).value()["discarded_unsaved_changes"],
            false);

  ASSERT_TRUE(s.execute("view.set", json(R"({"a": 1})")));
  const auto before = s.current();
  { std::ofstream(dir_ / "junk.qvprj") << "not a zip"; }
  // The junk file must be refused before anything in the session is replaced.
  auto bad = s.execute("project.open", Value{{"path", (dir_ / "junk.qvprj").string()}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SessionError::Kind::Project);
  EXPECT_EQ(s.current(), before);
  EXPECT_EQ(s.path(), dir_ / "a.qvprj");

  // A failed save keeps the file, the path and the dirty state.
  import_scan(s, "other.obj");
  // The parent folder does not exist, so the write fails. The import just before makes the session
  // dirty, which gives the dirty check below its meaning.
  auto failed = s.save(dir_ / "missing-folder" / "b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SessionError::Kind::Project);
  EXPECT_TRUE(s.is_dirty());
  EXPECT_EQ(s.path(), dir_ / "a.qvprj");
}

TEST_F(ProjectFiles, ReadOnlyProjectsCannotBeSavedOverThemselves) {
  // A file whose step history is not a step history opens read-only.
  const fs::path file = dir_ / "ro.qvprj";
  {
    // The version and date differ from what a new manifest would get, so the checks after saving
    // the copy can tell that this one was kept.
    auto project = qv_project::Project::make({"9.9.9", "abc"}, "2001-02-03T04:05:06Z",
                                             qv_case::CaseState(qv_case::Case::make("RO")));
    // The revision is text where a number is needed: the history cannot be read, but the rest of
    // the project still opens.
    project.history = json(R"({"rev": "seven"})");
    ASSERT_TRUE(qv_project::save(file, project));
  }
  Session s;
  const Value opened = s.execute("project.open", Value{{"path", file.string()}}).value();
  EXPECT_EQ(opened["read_only"], true);
  ASSERT_FALSE(opened["issues"].empty());
  const std::string last = opened["issues"].back();
  EXPECT_TRUE(last.starts_with("cannot read history/steps.json: ")) << last;
  EXPECT_EQ(s.inspect("project.read_only").value(), true);
  EXPECT_EQ(s.inspect("project.created").value(), "2001-02-03T04:05:06Z");

  fs::create_symlink(file, dir_ / "link.qvprj");
  // Five ways to name the same file: no path, the path itself, the name without extension, a dot
  // segment and a symbolic link. Comparing path texts would miss the last two.
  for (const fs::path& target : {fs::path(), file, dir_ / "ro", dir_ / "." / "ro.qvprj", dir_ / "link.qvprj"}) {
    auto r = s.save(target.empty() ? std::nullopt : std::optional(target));
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().kind, SessionError::Kind::ReadOnly) << target;
  }
  EXPECT_EQ(error_text(s.save(std::nullopt)), file.string() + " was opened read-only: save it to another path");
  // The refused save must not have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.qvprj"));

  // Saving elsewhere ends the read-only state: the session moves to the copy and its issues are
  // cleared.
  const Value saved = s.execute("project.save", Value{{"path", (dir_ / "copy").string()}}).value();
  EXPECT_EQ(saved["path"], (dir_ / "copy.qvprj").string());
  EXPECT_FALSE(s.read_only());
  EXPECT_EQ(s.path(), dir_ / "copy.qvprj");
  EXPECT_TRUE(s.issues().empty());
  EXPECT_EQ(s.manifest()->app.version, "9.9.9");  // the file's manifest is kept, with a new time
  EXPECT_EQ(s.manifest()->created, "2001-02-03T04:05:06Z");
  EXPECT_NE(s.manifest()->modified, "2001-02-03T04:05:06Z");
}

TEST_F(ProjectFiles, NewProjectDropsTheHistoriesAndKeepsTheView) {
  Session s;
  import_scan(s);
  ASSERT_TRUE(s.save(dir_ / "n.qvprj"));
  import_scan(s, "second.obj");
  ASSERT_TRUE(s.execute("view.set", json(R"({"width": 10})")));
  // The second import came after the save, hence the discarded changes in the reply.
  const Value out = s.execute("project.new", json("{}")).value();
  EXPECT_EQ(out, json(R"({"discarded_unsaved_changes": true, "patient_code": ""})"));
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
  EXPECT_FALSE(s.path());
  EXPECT_FALSE(s.manifest());
  EXPECT_TRUE(s.current()->case_.scans.empty());
  EXPECT_EQ(s.view().at("width"), 10);
  EXPECT_EQ(error_text(s.execute("project.new", json(R"({"patient": "x"})"))),
            "project.new: invalid: parameters: unknown field `patient`, expected `patient_code`");
  EXPECT_EQ(error_text(s.execute("project.open", json("{}"))), "project.open: invalid: parameters: missing field `path`");
}

}  // namespace

namespace {

TEST_F(ProjectFiles, StepHistoryTravelsWithTheFile) {
  Session s;
  auto graph = qv_command::StepGraph::make({{"a", {}}}).value();
  qv_command::StepHistory history;
  ASSERT_TRUE(history.checkpoint(graph, "a", {}));
  s.reset(qv_case::CaseState(qv_case::Case::make("H")), history);
  ASSERT_TRUE(s.save(dir_ / "h.qvprj"));
  // A second session is used so that only the file can have carried the history over.
  Session t;
  const Value opened = t.open(dir_ / "h.qvprj").value();
  EXPECT_EQ(opened["read_only"], false);
  EXPECT_EQ(t.steps_json(), s.steps_json());
  // One checkpoint was made, so the revision is 1.
  EXPECT_EQ(t.steps().rev(), 1u);
}

}  // namespace
