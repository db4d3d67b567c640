// aligners.output.manifest: verifying a folder and writing a new manifest
// over the old one.
#include <gtest/gtest.h>

#include "qv_base/version.hpp"
#include "qv_project/write.hpp"
#include "qva_module/commands/export/commands.hpp"
#include "qva_testkit/forwarding_fs.hpp"
#include "support.hpp"

namespace qva_module::commands::export_ {
namespace {

using export_test::TempDir;
using qv_json::Value;

// The case has a code and nothing set for the aligners module, so the manifest tests see what the
// command writes without stages or settings. The code P-42 has to come back as patient_code.
const qv_case::CaseState& bare() {
  static const qv_case::CaseState c{qv_case::Case::make("P-42")};
  return c;
}

// Returns the JSON half of the command's result. A failed run is recorded with EXPECT and yields a
// default Value, so the caller's own checks still run instead of reading a result that isn't
// there.
Value manifest_of(const TempDir& d, bool verify) {
  auto r = run_manifest(bare(), Value{{"dir", d.path.string()}, {"verify", verify}}, qv_jobs::JobCtx::detached());
  EXPECT_TRUE(r) << r.error().message();
  return r ? r->second : Value();
}

TEST(ManifestCommand, BlankFolderIsRefused) {
  // Null and an object without dir fall back to the empty default folder. Spaces and a tab count
  // as blank too, whether verify is on or off.
  for (const char* text : {"null", R"({"verify": false})", R"({"dir": "   "})", R"({"dir": "\t", "verify": true})"}) {
    auto r = run_manifest(bare(), Value::parse(text), qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid);
    EXPECT_EQ(r.error().text, "dir: the export folder is required") << text;
  }
  // The folder is given this time, so the refusal of a blank one can't hide the Cancelled error.
  const auto ctx = qv_jobs::JobCtx::detached();
  ctx.cancel_token().cancel();
  EXPECT_EQ(run_manifest(bare(), Value{{"dir", "/tmp"}}, ctx).error().kind, qv_command::CommandError::Kind::Cancelled);
}

TEST(ManifestCommand, WritesOverTheOldManifestThenVerifies) {
  TempDir d("manifest");
  export_test::write_file(d.path / "a.stl", "solid");
  export_test::write_file(d.path / "sub" / "b.csv", "x,y\n");
  // Broken JSON on purpose: writing must succeed whatever the old manifest contains.
  export_test::write_file(d.path / "manifest.json", "{ not a manifest");

  const Value written = manifest_of(d, false);
  // The count of 2 is a.stl and sub/b.csv. The manifest doesn't count itself, although one already
  // lay in the folder before the run.
  EXPECT_EQ(written, (Value{{"files", 2}, {"ok", true}, {"written", (d.path / "manifest.json").string()}}));
  // The listing is complete, folders included, so a temporary left over from the write would show
  // up here.
  EXPECT_EQ(export_test::tree(d.path), (std::vector<std::string>{"a.stl", "manifest.json", "sub", "sub/b.csv"}));
  const Value m = Value::parse(export_test::read_file(d.path / "manifest.json"));
  EXPECT_EQ(m["generator"]["version"], std::string(qv_base::kVersion));
  EXPECT_EQ(m["generator"]["name"], "quorvex-aligners");
  EXPECT_EQ(m["patient_code"], "P-42");
  EXPECT_EQ(m["files"].size(), 2u);
  // The bare case has no stages, so the aligner count is zero and the print check and settings
  // come out empty rather than missing.
  EXPECT_EQ(m["total_aligners"], 0);
  EXPECT_EQ(m["print_check"], Value::parse(R"({"checked": 0, "passed": 0, "failed": []})"));
  EXPECT_EQ(m["settings"], Value::object());

  Value v = manifest_of(d, true);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["verification"]["verified"], 2);

  // A changed file and an unlisted one each turn the verdict.
  export_test::write_file(d.path / "a.stl", "solid changed");
  v = manifest_of(d, true);
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["verification"]["mismatched"], Value::array({"a.stl"}));
  // The first content is put back so that extra.txt alone turns the next verdict: verified is 2
  // again while ok is false.
  export_test::write_file(d.path / "a.stl", "solid");
  export_test::write_file(d.path / "extra.txt", "?");
  v = manifest_of(d, true);
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["verification"]["verified"], 2);
  EXPECT_EQ(v["verification"]["unlisted"], Value::array({"extra.txt"}));
}

TEST(ManifestCommand, UnreadableFoldersAreInvalid) {
  TempDir d("manifest-missing");
  // Verify is off here, so writing refuses a missing folder as well.
  auto none = run_manifest(bare(), Value{{"dir", (d.path / "nope").string()}, {"verify", false}},
                           qv_jobs::JobCtx::detached());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, qv_command::CommandError::Kind::Invalid);
  // This folder exists but holds no manifest, and verify is on by default, so there is nothing to
  // verify against.
  auto unlisted = run_manifest(bare(), Value{{"dir", d.path.string()}}, qv_jobs::JobCtx::detached());
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().kind, qv_command::CommandError::Kind::Invalid);
}

// The rename over the old manifest fails: Failed with the path, the old
// manifest untouched and no temporary left.
struct NoRename final : qva_testkit::ForwardingFs {
  // Just the rename is replaced; the error is returned, not thrown.
  std::error_code rename(const std::filesystem::path&, const std::filesystem::path&) override {
    return std::make_error_code(std::errc::io_error);
  }
};

TEST(ManifestCommand, FailedWriteKeepsTheOldManifest) {
  TempDir d("manifest-fail");
  export_test::write_file(d.path / "a.stl", "solid");
  export_test::write_file(d.path / "manifest.json", "old");
  NoRename fs;
  auto r = run_manifest_in(bare(), Value{{"dir", d.path.string()}, {"verify", false}}, qv_jobs::JobCtx::detached(), fs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Failed);
  // The message names the manifest itself, not the file that was to be renamed onto it.
  EXPECT_TRUE(r.error().text.starts_with((d.path / "manifest.json").string())) << r.error().message();
  EXPECT_EQ(export_test::read_file(d.path / "manifest.json"), "old");
  EXPECT_EQ(export_test::tree(d.path), (std::vector<std::string>{"a.stl", "manifest.json"}));
}

}  // namespace
}  // namespace qva_module::commands::export_
