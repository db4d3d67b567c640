/*
 * Runs the update path end to end against a local HTTPS server and temporary folders: a signed
 * manifest is published, a check turns it into a plan, prepare downloads and stages, and finish
 * swaps the new files in or starts an installer. The fixture shares server and signing key among
 * its tests, while the folders are fresh for each one. Launches go to a recording spawner, except
 * near the end, where real child processes run. The plain tests after the fixture exercise the
 * work lock, folder swap, hash check and launch on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qv_update/apply/finish.hpp"
#include "qv_update/apply/prepare.hpp"
#include "qv_update/check/check.hpp"
#include "qv_update/manifest/minisign.hpp"
#include "support/archives.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace qv_update::apply;
using install::InstallKind;
using install::Installation;
using Kind = UpdateError::Kind;
namespace fs = std::filesystem;

using qv_update::test::kNoCancel;
const std::string kExe(install::kExecutable);

// Records what would have been started.
struct RecordingSpawner : Spawner {
  std::vector<SpawnRequest> started;
  std::optional<std::string> refuse;
  std::expected<uint32_t, std::string> spawn(const SpawnRequest& r) override {
    if (refuse) return std::unexpected(*refuse);
    started.push_back(r);
    return 4242u;
  }
};

mode_t mode_of(const fs::path& p) {
  // Zeroed so that a failed stat yields mode 0 and no permission check can pass by chance.
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A signed release on the local server and a temporary installation.
class Update : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Built once for the suite. The server's root therefore keeps its files from test to test, and
    // each publish replaces stable.json.
    server_ = new test::HttpsServer();
    key_ = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
  }

  // Publishes stable.json (signed) with one asset per (name, file under root).
  check::Source publish(const std::vector<std::pair<std::string, std::string>>& assets) {
    qv_json::Value m{{"version", "99.0.0"}, {"assets", qv_json::Value::object()}};
    for (const auto& [name, file] : assets) {
      // The asset must already lie under the server's root: its hash and size go into the
      // manifest.
      const auto a = server_->asset(file);
      m["assets"][name] = qv_json::Value{{"url", a.url}, {"sha256", a.sha256}, {"size", a.size}};
    }
    // Dumped once: the signature has to cover exactly the bytes that are served.
    const std::string text = m.dump();
    test::write_file(server_->root() / "stable.json", text);
    test::write_file(server_->root() / "stable.json.minisig", key_->sign(text));
    return {server_->url("/files/stable.json"), key_->public_key()};
  }

  check::Check checked(const check::Source& s, const Installation& inst) {
    auto c = check::check(s, inst, transport_);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    return std::move(*c);
  }

  // An old standalone installation: the program, a data file the new
  // version lacks and the marker.
  Installation standalone() {
    // Calling this again puts the old contents back but leaves .update/ and other files alone, so
    // a test can go on from a known installation.
    test::write_file(app_ / kExe, "old program");
    test::write_file(app_ / "lib" / "old.so", "old lib");
    test::write_file(app_ / "user-notes.txt", "mine");
    test::write_file(app_ / "install-kind", "standalone\n");
    return Installation::detect_with(app_, std::nullopt, false);
  }

  std::expected<Prepared, UpdateError> prepare_it(const check::Check& c) {
    return prepare(c, work_, {}, kNoCancel, transport_);
  }

  static test::HttpsServer* server_;
  static test::MinisignKey* key_;
  // dir_ has to come before app_ and work_, which are built from it: members are initialised in
  // the order of declaration.
  test::TempDir dir_;
  fs::path app_ = dir_ / "Quorvex";
  fs::path work_ = dir_ / "data" / "updates";
  download::Transport transport_ = server_->transport();
};
test::HttpsServer* Update::server_ = nullptr;
test::MinisignKey* Update::key_ = nullptr;

// Writes the release as an archive with one top folder, which staging strips:
// "quorvex-99.0.0/lib/old.so" ends up as staged/lib/old.so. Types '5' and '0' are tar's directory
// and regular file. old.so replaces a file of the old installation, extra.so is new.
void new_release(const fs::path& at) {
  test::TarBuilder()
      .add("quorvex-99.0.0/", '5', "", 0755)
      .add("quorvex-99.0.0/" + kExe, '0', "new program", 0755)
      .add("quorvex-99.0.0/lib/old.so", '0', "new lib", 0644)
      .add("quorvex-99.0.0/lib/extra.so", '0', "extra", 0644)
      .write_gz(at);
}

TEST_F(Update, StandaloneFromTheLocalServer) {
  new_release(server_->root() / "quorvex-linux.tar.gz");
  const auto source = publish({{"linux-standalone", "quorvex-linux.tar.gz"}});
  const auto c = checked(source, standalone());
  ASSERT_EQ(c.to_json()["action"], "install");
  // Takes the name "previous", so finish has to set the old files aside in previous-1.
  fs::create_directories(app_ / ".update" / "previous");  // an earlier update not cleaned up yet
  test::write_file(app_ / ".update" / "staged" / "stale", "from an interrupted preparation");

  std::vector<uint64_t> seen;
  auto p = prepare(c, work_, [&](uint64_t done, uint64_t) { seen.push_back(done); }, kNoCancel, transport_);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(test::read_file(app_ / kExe), "old program");  // untouched until finish
  EXPECT_EQ(test::read_file(app_ / ".update" / "staged" / kExe), "new program");
  // Staging starts from an empty folder, or leftovers would be installed with the new version.
  EXPECT_FALSE(fs::exists(app_ / ".update" / "staged" / "stale"));
  EXPECT_FALSE(fs::exists(work_ / "quorvex-linux.tar.gz"));

  RecordingSpawner spawner;
  // finish consumes the prepared update, hence the move. `true` asks for the program to be started
  // afterwards; the empty second member leaves the rename function at its default.
  ASSERT_TRUE(std::move(*p).finish(true, {&spawner, {}}).has_value());
  EXPECT_EQ(test::read_file(app_ / kExe), "new program");
  EXPECT_EQ(mode_of(app_ / kExe), 0755);
  EXPECT_EQ(test::read_file(app_ / "lib" / "extra.so"), "extra");
  // Not part of the release, so it stays where it is.
  EXPECT_EQ(test::read_file(app_ / "user-notes.txt"), "mine");
  EXPECT_EQ(test::read_file(app_ / ".update" / "previous-1" / kExe), "old program");
  EXPECT_EQ(test::read_file(app_ / ".update" / "previous-1" / "lib" / "old.so"), "old lib");
  EXPECT_FALSE(fs::exists(app_ / ".update" / "staged"));
  ASSERT_EQ(spawner.started.size(), 1u);
  EXPECT_EQ(spawner.started[0].program, app_ / kExe);
  EXPECT_EQ(spawner.started[0].cwd, app_);

  // The release ships no install-kind, so detection works from the marker standalone() wrote,
  // which the swap must have left in place.
  cleanup(Installation::detect_with(app_, std::nullopt, false), work_);
  EXPECT_FALSE(fs::exists(app_ / ".update"));
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_EQ(test::read_file(app_ / kExe), "new program");
}

TEST_F(Update, FailedRenameRollsBack) {
  new_release(server_->root() / "quorvex-linux.tar.gz");
  const auto c = checked(publish({{"linux-standalone", "quorvex-linux.tar.gz"}}), standalone());
  auto p = prepare_it(c);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  // "lib" moves first (byte order), then the program's rename fails.
  int calls = 0;
  // Really renames everything except the staged program on its way into place, so the failure hits
  // halfway and the rollback can use the same function.
  RenameFn flaky = [&](const fs::path& from, const fs::path& to) {
    if (from == app_ / ".update" / "staged" / kExe) return std::make_error_code(std::errc::text_file_busy);
    ++calls;
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  auto r = std::move(*p).finish(false, {nullptr, flaky});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Install);
  EXPECT_TRUE(r.error().text().starts_with("cannot install the new version: " + app_.string() + ": ")) << r.error().text();
  // Counts only renames that were passed on. It rules out a failure before anything moved, in
  // which case the checks below would prove nothing.
  EXPECT_GT(calls, 2);
  // The installation is exactly as before; the new files wait in staged/.
  EXPECT_EQ(test::read_file(app_ / kExe), "old program");
  EXPECT_EQ(test::read_file(app_ / "lib" / "old.so"), "old lib");
  EXPECT_FALSE(fs::exists(app_ / "lib" / "extra.so"));
  EXPECT_EQ(test::read_file(app_ / ".update" / "staged" / kExe), "new program");
  EXPECT_EQ(test::read_file(app_ / ".update" / "staged" / "lib" / "extra.so"), "extra");
  // The old files went back out of previous/, and the emptied folder itself remains.
  EXPECT_TRUE(fs::is_empty(app_ / ".update" / "previous"));
}

TEST_F(Update, PreparationFailuresLeaveTheInstallation) {
  // No program in the archive.
  test::TarBuilder().add("q/readme", '0', "hi").write_gz(server_->root() / "empty.tar.gz");
  auto c = checked(publish({{"linux-standalone", "empty.tar.gz"}}), standalone());
  auto p = prepare_it(c);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().detail, "empty.tar.gz has no " + kExe);
  // A failed preparation removes what it staged and downloaded, but not the .update folder itself.
  EXPECT_FALSE(fs::exists(app_ / ".update" / "staged"));
  EXPECT_TRUE(fs::exists(app_ / ".update"));
  EXPECT_FALSE(fs::exists(work_ / "empty.tar.gz"));

  // A hostile entry, after a leftover staging folder.
  test::write_file(app_ / ".update" / "staged" / "stale", "x");
  // The regular program comes first, so something can already be unpacked when the symlink entry
  // (type '2', target "/") is refused; the staged part has to go too.
  test::TarBuilder().add("q/" + kExe, '0', "x").add("q/ln", '2', "", 0777, "/").write_gz(server_->root() / "link.tar.gz");
  c = checked(publish({{"linux-standalone", "link.tar.gz"}}), standalone());
  p = prepare_it(c);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().detail, "q/ln: unexpected Symlink entry in the archive");
  EXPECT_FALSE(fs::exists(app_ / ".update" / "staged"));
  EXPECT_EQ(test::read_file(app_ / kExe), "old program");

  // Read-only installation: refused before the download.
  new_release(server_->root() / "quorvex-linux.tar.gz");
  c = checked(publish({{"linux-standalone", "quorvex-linux.tar.gz"}}), standalone());
  // The earlier cases left .update behind. Without it, prepare would have to create it in a folder
  // that denies writing.
  fs::remove_all(app_ / ".update");
  fs::permissions(app_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(app_.c_str(), W_OK) != 0) {  // root writes anyway
    p = prepare_it(c);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), UpdateError::not_writable(app_));
    EXPECT_FALSE(fs::exists(work_));
  }
  fs::permissions(app_, fs::perms::owner_all);

  // Nothing to install for these.
  for (auto kind : {InstallKind::Deb, InstallKind::Rpm, InstallKind::Flatpak, InstallKind::Unknown}) {
    // Each copy keeps the install action and changes only the kind, so it is the kind that leads
    // to the refusal.
    auto other = c;
    other.installation.kind = kind;
    EXPECT_EQ(prepare_it(other).error(), UpdateError::no_download());
  }
  auto none = c;
  none.action = check::action::None{};
  EXPECT_EQ(prepare_it(none).error(), UpdateError::no_download());
}

TEST_F(Update, DiscardAndCleanupTouchOnlyTheirOwn) {
  new_release(server_->root() / "quorvex-linux.tar.gz");
  const auto inst = standalone();
  // Nothing updated yet: the clean-up only removes the work folder.
  fs::create_directories(work_ / "junk");
  cleanup(inst, work_);
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_FALSE(fs::exists(app_ / ".update"));
  EXPECT_EQ(test::read_file(app_ / kExe), "old program");

  auto p = prepare_it(checked(publish({{"linux-standalone", "quorvex-linux.tar.gz"}}), inst));
  ASSERT_TRUE(p.has_value()) << p.error().text();
  std::move(*p).discard();
  EXPECT_FALSE(fs::exists(app_ / ".update" / "staged"));
  EXPECT_TRUE(fs::exists(app_ / ".update"));
  EXPECT_EQ(test::read_file(app_ / kExe), "old program");
  EXPECT_EQ(test::read_file(app_ / "lib" / "old.so"), "old lib");
}

TEST_F(Update, MacosBundleFromTheLocalServer) {
  const fs::path bundle = dir_ / "Applications" / "Quorvex.app";
  test::write_file(bundle / "Contents" / "MacOS" / kExe, "old");
  // dir is the folder of the executable inside the bundle, not the bundle.
  Installation inst{bundle / "Contents" / "MacOS", std::nullopt, InstallKind::MacosApp};
  // The __MACOSX entry is archiver metadata and must not be taken for the bundle. The bundle's
  // name in the archive differs from the installed one, and the installed one must win. 0100755 is
  // a regular file with mode 0755.
  test::ZipBuilder()
      .add("__MACOSX/Quorvex.app/._Contents", "junk")
      .add("Quorvex 99.app/Contents/MacOS/" + kExe, "new", 0100755)
      .write(server_->root() / "quorvex-mac.zip");
  test::ZipBuilder().add("Quorvex.app/Contents/Info.plist", "x").write(server_->root() / "broken-mac.zip");
  const fs::path update_dir = dir_ / "Applications" / ".Quorvex.app.update";
  auto m = publish({{"macos-universal", "broken-mac.zip"}}).fetch(transport_);
  ASSERT_TRUE(m.has_value());
  auto p = prepare_it(check::Check::make("1.0.0", *m, inst, install::Platform::Macos));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().detail, "broken-mac.zip has no " + kExe);
  EXPECT_FALSE(fs::exists(update_dir / "staged"));
  EXPECT_FALSE(fs::exists(work_ / "broken-mac.zip"));

  m = publish({{"macos-universal", "quorvex-mac.zip"}}).fetch(transport_);
  p = prepare_it(check::Check::make("1.0.0", *m, inst, install::Platform::Macos));
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(std::get<step::Bundle>(p->step()).app, update_dir / "staged" / "Quorvex 99.app");
  ASSERT_TRUE(std::move(*p).finish(false).has_value());
  EXPECT_EQ(test::read_file(bundle / "Contents" / "MacOS" / kExe), "new");
  EXPECT_EQ(test::read_file(update_dir / "previous" / "Quorvex.app" / "Contents" / "MacOS" / kExe), "old");
}

TEST_F(Update, AppImageSwapAndItsChecks) {
  test::write_file(server_->root() / "Quorvex.AppImage", std::string(70'000, 'N'));
  const auto source = publish({{"appimage", "Quorvex.AppImage"}});
  const fs::path image = dir_ / "Apps" / "Quorvex.AppImage";
  test::write_file(image, "old image");
  const auto inst = Installation::detect_with(app_, image, false);
  const auto c = checked(source, inst);

  auto p = prepare_it(c);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  const fs::path fresh = dir_ / "Apps" / ".Quorvex.AppImage.new";
  ASSERT_TRUE(fs::exists(fresh));
  EXPECT_EQ(mode_of(fresh) & 0111, 0111u);
  // The clean-up of another start leaves a prepared update alone.
  cleanup(inst, work_);
  // `p` is still alive here. Further down, with no prepared update left, the same call does delete
  // the file.
  EXPECT_TRUE(fs::exists(fresh));
  ASSERT_TRUE(std::move(*p).finish(false).has_value());
  EXPECT_EQ(test::read_file(image), std::string(70'000, 'N'));
  EXPECT_EQ(mode_of(image) & 0111, 0111u);
  EXPECT_FALSE(fs::exists(fresh));

  // Altered after the download: deleted, reported damaged, image untouched.
  test::write_file(image, "old image");
  p = prepare_it(c);
  ASSERT_TRUE(p.has_value());
  // Same length as the published file, so only the hash can reveal the change.
  test::write_file(fresh, std::string(70'000, 'M'));
  auto r = std::move(*p).finish(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), UpdateError::damaged());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(test::read_file(image), "old image");

  // Discarded: only the download goes.
  p = prepare_it(c);
  ASSERT_TRUE(p.has_value());
  std::move(*p).discard();
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(test::read_file(image), "old image");
  test::write_file(fresh, "left");
  test::write_file(download::part_path(fresh), "left");
  cleanup(inst, work_);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(download::part_path(fresh)));
}

TEST_F(Update, InstallerHelperIsStartedDetached) {
  test::write_file(server_->root() / "setup.exe", "MZ setup");
  const auto source = publish({{"windows-exe", "setup.exe"}});
  Installation inst;
  // Kind and folder are set by hand and the platform is passed below, so the Windows plan can be
  // made on a POSIX system.
  inst.dir = dir_ / "Program Files" / "Quorvex";
  inst.kind = InstallKind::Exe;
  // A Windows build plans the setup program.
  auto m = source.fetch(transport_);
  ASSERT_TRUE(m.has_value());
  const auto c = check::Check::make("1.0.0", *m, inst, install::Platform::Windows);
  auto p = prepare_it(c);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  // Refers into *p, so it must not be used after finish has consumed it.
  const auto& step = std::get<step::Installer>(p->step());
  EXPECT_EQ(step.file, work_ / "setup.exe");
  EXPECT_FALSE(step.msi);

  RecordingSpawner spawner;
  ASSERT_TRUE(std::move(*p).finish(true, {&spawner, {}}).has_value());
  ASSERT_EQ(spawner.started.size(), 1u);
  const auto& r = spawner.started[0];
  EXPECT_TRUE(r.program.string().ends_with("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_EQ(r.creation_flags, 0x08000008u);
  ASSERT_EQ(r.args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(r.args.begin(), r.args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                      "Hidden", "-EncodedCommand"}));
  auto utf16 = manifest::minisign::base64_decode(r.args.back());
  ASSERT_TRUE(utf16.has_value());
  std::string script;
  // -EncodedCommand takes base64 of UTF-16LE text. Each character has its low byte first and, for
  // ASCII, a zero second byte, so every other byte gives the script.
  for (size_t i = 0; i < utf16->size(); i += 2) script += (*utf16)[i];  // ASCII text
  // The script first waits for this process to end, so the setup does not meet files still in use.
  EXPECT_TRUE(script.starts_with("Wait-Process -Id " + std::to_string(::getpid()) + " ")) << script;
  EXPECT_NE(script.find("'/D=" + inst.dir.string() + "'"), std::string::npos);
  // Because of finish(true) the script ends by starting the program again. The separator is a
  // literal backslash, as the script is for Windows even when made here.
  EXPECT_TRUE(script.ends_with("Start-Process -FilePath '" + inst.dir.string() + "\\quorvex.exe' }"));
  // The helper keeps the work lock: a clean-up now leaves the installer.
  ASSERT_TRUE(r.inherit_fd.has_value());
  EXPECT_TRUE(fs::exists(work_ / "setup.exe"));

  // PowerShell missing: reported, the installer stays for the next start.
  p = prepare_it(c);
  ASSERT_TRUE(p.has_value());
  spawner.refuse = "No such file or directory";
  // Even without a restart the installer has to be launched through PowerShell, so finish(false)
  // still calls the spawner.
  auto failed = std::move(*p).finish(false, {&spawner, {}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cannot install the new version: powershell.exe: No such file or directory");
}

TEST(WorkLock, CleanupWaitsForHolders) {
  test::TempDir d;
  const fs::path work = d / "updates";
  test::write_file(work / "setup.exe", "x");
  Installation inst;
  inst.kind = InstallKind::Exe;
  {
    // While the shared lock is held, cleanup leaves the work folder's files and an exclusive lock
    // cannot be had. The lock ends with the block, and the same cleanup then succeeds.
    auto held = WorkLock::shared(work);
    ASSERT_TRUE(held.has_value());
    cleanup(inst, work);
    EXPECT_TRUE(fs::exists(work / "setup.exe"));
    EXPECT_FALSE(WorkLock::try_exclusive(work).has_value());
  }
  cleanup(inst, work);
  EXPECT_FALSE(fs::exists(work));
  // The lock file lies beside the work folder, so it outlives the folder's removal.
  EXPECT_TRUE(fs::exists(lock_path(work)));
  EXPECT_EQ(lock_path(work), d / "updates.lock");
}

TEST(Finish, BundleSwapKeepsTheOldName) {
  test::TempDir d;
  const fs::path bundle = d / "Applications" / "Quorvex.app";
  const fs::path update_dir = *bundle_update_dir(bundle);
  EXPECT_EQ(update_dir, d / "Applications" / ".Quorvex.app.update");
  const fs::path app = update_dir / "staged" / "Quorvex 2.app";
  test::write_file(bundle / "Contents" / "MacOS" / kExe, "old");
  test::write_file(app / "Contents" / "MacOS" / kExe, "new");
  RecordingSpawner spawner;
  ASSERT_TRUE(Prepared("2.0.0", step::Bundle{bundle, app, update_dir}, std::nullopt).finish(true, {&spawner, {}}));
  EXPECT_EQ(test::read_file(bundle / "Contents" / "MacOS" / kExe), "new");
  EXPECT_EQ(test::read_file(update_dir / "previous" / "Quorvex.app" / "Contents" / "MacOS" / kExe), "old");
  ASSERT_EQ(spawner.started.size(), 1u);
  EXPECT_EQ(spawner.started[0].args, (std::vector<std::string>{"-n", bundle.string()}));

  // A bundle deleted meanwhile is simply replaced.
  fs::remove_all(bundle);
  test::write_file(app / "Contents" / "MacOS" / kExe, "newer");
  ASSERT_TRUE(Prepared("3.0.0", step::Bundle{bundle, app, update_dir}, std::nullopt).finish(false));
  EXPECT_EQ(test::read_file(bundle / "Contents" / "MacOS" / kExe), "newer");

  Installation inst;
  inst.kind = InstallKind::MacosApp;
  inst.dir = bundle / "Contents" / "MacOS";
  // cleanup finds the update folder from inst.dir, which lies two levels inside the bundle; the
  // work folder given here was never created.
  cleanup(inst, d / "work");
  EXPECT_FALSE(fs::exists(update_dir));
}

TEST(Finish, PreviousFolderNames) {
  test::TempDir d;
  // new_dir creates the folder it returns, which is why the second call has to move on to
  // previous-1.
  EXPECT_EQ(*new_dir(d / "u"), d / "u" / "previous");
  EXPECT_EQ(*new_dir(d / "u"), d / "u" / "previous-1");
  test::write_file(d / "u" / "staged" / "keep", "x");
  // Removes both previous folders but not u itself while staged/ remains; once that is gone, the
  // next call removes u too.
  clear_previous(d / "u");
  EXPECT_FALSE(fs::exists(d / "u" / "previous"));
  EXPECT_FALSE(fs::exists(d / "u" / "previous-1"));
  EXPECT_TRUE(fs::exists(d / "u" / "staged" / "keep"));
  fs::remove_all(d / "u" / "staged");
  clear_previous(d / "u");
  EXPECT_FALSE(fs::exists(d / "u"));
}

TEST(Finish, UnchangedComparesTheHash) {
  test::TempDir d;
  test::write_file(d / "f", "abc");
  std::string upper = test::sha256_hex("abc");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(unchanged(d / "f", upper).has_value());
  // A mismatch also deletes the file, so the next call finds nothing to read and reports an
  // install error instead of damage.
  EXPECT_EQ(unchanged(d / "f", test::sha256_hex("abd")).error(), UpdateError::damaged());
  EXPECT_FALSE(fs::exists(d / "f"));
  EXPECT_EQ(unchanged(d / "f", upper).error().kind, Kind::Install);
}

TEST(Finish, WaitedProgramsReportTheirEnd) {
  // The final `true` makes spawn wait for the end, so a non-zero exit status becomes an error
  // instead of going unnoticed.
  SpawnRequest ok{"/bin/sh", {"-c", "exit 0"}, std::nullopt, 0, std::nullopt, true};
  EXPECT_TRUE(system_spawner().spawn(ok).has_value());
  SpawnRequest bad{"/bin/sh", {"-c", "exit 3"}, std::nullopt, 0, std::nullopt, true};
  EXPECT_EQ(system_spawner().spawn(bad).error(), "exit status: 3");
}

TEST(Finish, RealLaunchStartsTheProgram) {
  test::TempDir d;
  const fs::path exe = d / kExe;
  // The script writes its working directory, which shows that launch starts a program in its own
  // folder.
  test::write_file(exe, "#!/bin/sh\npwd > started\n");
  fs::permissions(exe, fs::perms::owner_all);
  ASSERT_TRUE(launch(exe, system_spawner()).has_value());
  // launch does not wait for the program, so this polls for about 200 * 10 ms = 2 s. The shell
  // creates the file before pwd writes to it, hence the test for content and not for existence.
  for (int i = 0; i < 200 && test::read_file(d / "started").empty(); ++i) ::usleep(10'000);
  EXPECT_EQ(test::read_file(d / "started"), d.path().string() + "\n");
  auto missing = launch(d / "absent", system_spawner());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, (d / "absent").string() + ": No such file or directory");
}

}  // namespace
