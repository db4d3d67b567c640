/*
 * Follows an update check from the manifest address to the JSON answer. A signed manifest is
 * fetched, its version is compared with the running one, and the kind of installation together
 * with the platform decides between a download, a package manager command and a manual page. The
 * pure steps are tested with manifests built in memory, and the detection of the installation kind
 * with marker files in a temporary folder. The last test runs the chain against a local HTTPS
 * server with a fresh signing key.
 */
#include <gtest/gtest.h>

#include "qv_base/version.hpp"
#include "qv_update/check/check.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace qv_update::check;
using install::InstallKind;
using install::Installation;
using install::Platform;
namespace fs = std::filesystem;

manifest::Manifest release(std::string version, std::vector<std::string> assets = {}) {
  manifest::Manifest m;
  m.version = std::move(version);
  for (auto& a : assets)
    m.assets[a] = manifest::Asset{"https://example.com/" + a + ".bin", std::string(64, '0'), 10};
  return m;
}

Installation of_kind(InstallKind k) {
  Installation i;
  i.dir = "/opt/quorvex";
  i.kind = k;
  // An image path goes with this kind and no other, the same rule that detection keeps.
  if (k == InstallKind::AppImage) i.appimage = "/home/u/Quorvex.AppImage";
  return i;
}

TEST(Source, StandardAddress) {
  const std::string maker = Source::standard_with(std::nullopt).manifest_url;
  EXPECT_TRUE(maker.starts_with("https://")) << maker;
  EXPECT_TRUE(maker.ends_with("/update/stable.json")) << maker;
  // A blank, empty or undecodable override falls back to the built-in address. Any other value is
  // taken literally, even with a trailing space, so whitespace decides only whether the override
  // counts as set.
  EXPECT_EQ(Source::standard_with(" \t\n").manifest_url, maker);
  EXPECT_EQ(Source::standard_with("").manifest_url, maker);
  EXPECT_EQ(Source::standard_with("https://mirror.example/u.json ").manifest_url, "https://mirror.example/u.json ");
  // The byte ff cannot occur in UTF-8.
  EXPECT_EQ(Source::standard_with(std::string_view("\xff")).manifest_url, maker);
  EXPECT_EQ((Source{"https://h/u.json", ""}.signature_url()), "https://h/u.json.minisig");
}

TEST(Plan, ByKindAndPlatform) {
  // All assets are present, so a "manual" below comes from the pair of kind and platform and not
  // from a missing file.
  const auto all = release("9.0.0", {"linux-standalone", "appimage", "windows-standalone", "windows-exe", "windows-msi",
                                     "macos-universal"});
  struct Case {
    InstallKind kind;
    Platform platform;
    std::string expected;  // asset name, or "manual" / "package-manager"
  };
  // The package-manager rows use differing platforms on purpose: for those kinds the platform has
  // no say. The download kinds turn to "manual" as soon as the platform does not fit.
  const Case cases[] = {
      {InstallKind::Standalone, Platform::Linux, "linux-standalone"},
      {InstallKind::Standalone, Platform::Windows, "windows-standalone"},
      {InstallKind::Standalone, Platform::Macos, "manual"},
      {InstallKind::AppImage, Platform::Linux, "appimage"},
      {InstallKind::AppImage, Platform::Windows, "manual"},
      {InstallKind::Deb, Platform::Linux, "package-manager"},
      {InstallKind::Rpm, Platform::Macos, "package-manager"},
      {InstallKind::Flatpak, Platform::Windows, "package-manager"},
      {InstallKind::Exe, Platform::Windows, "windows-exe"},
      {InstallKind::Exe, Platform::Linux, "manual"},
      {InstallKind::Msi, Platform::Windows, "windows-msi"},
      {InstallKind::MacosApp, Platform::Macos, "macos-universal"},
      {InstallKind::MacosApp, Platform::Linux, "manual"},
      {InstallKind::Unknown, Platform::Linux, "manual"},
  };
  for (const auto& c : cases) {
    const Action a = plan(c.kind, c.platform, all);
    // Holds the action's name unless the plan is an install, in which case the asset name replaces
    // it. One string column can then cover all outcomes.
    std::string got(action_name(a));
    if (const auto* i = std::get_if<action::Install>(&a)) {
      got = i->name;
      EXPECT_EQ(i->asset, *all.asset(i->name));
    }
    EXPECT_EQ(got, c.expected) << install::name(c.kind);
  }
  // std::get throws if the plan is another action, so these lines check the kind of action along
  // with the command.
  EXPECT_EQ(std::get<action::PackageManager>(plan(InstallKind::Deb, Platform::Linux, all)).command,
            "sudo apt update && sudo apt upgrade quorvex");
  EXPECT_EQ(std::get<action::PackageManager>(plan(InstallKind::Rpm, Platform::Linux, all)).command,
            "sudo dnf upgrade quorvex");
  EXPECT_TRUE(std::get<action::PackageManager>(plan(InstallKind::Flatpak, Platform::Linux, all)).command.starts_with(
      "flatpak update "));
  // A planned asset that the manifest lacks: manual.
  EXPECT_EQ(action_name(plan(InstallKind::Exe, Platform::Windows, release("9.0.0", {"windows-msi"}))), "manual");
}

TEST(CheckJson, MembersByAction) {
  // The asset exists and the kind could install it, yet equal versions must still give "none". The
  // manifest has no notes address, so `notes_url` falls back to the download page.
  auto same = Check::make("1.0.0", release("1.0.0", {"linux-standalone"}), of_kind(InstallKind::Standalone));
  EXPECT_FALSE(same.update_available());
  const std::string page = download_page("en");
  EXPECT_EQ(same.to_json(), (qv_json::Value{{"action", "none"}, {"current", "1.0.0"}, {"kind", "standalone"},
                                            {"latest", "1.0.0"}, {"notes_url", page}, {"update_available", false}}));

  // The leading `v` does not disturb the comparison with 1.0.0, and `latest` reports the version
  // as the manifest wrote it.
  auto install = Check::make("1.0.0", release("v1.1.0", {"linux-standalone"}), of_kind(InstallKind::Standalone),
                             Platform::Linux);
  // Set after make() and still found in the JSON, since to_json() reads the stored manifest when
  // it is called.
  install.manifest.notes_url = "https://example.com/notes";
  const auto j = install.to_json();
  EXPECT_EQ(j["action"], "install");
  EXPECT_EQ(j["latest"], "v1.1.0");
  EXPECT_EQ(j["notes_url"], "https://example.com/notes");
  EXPECT_EQ(j["download"], (qv_json::Value{{"size", 10}, {"url", "https://example.com/linux-standalone.bin"}}));
  EXPECT_FALSE(j.contains("command") || j.contains("download_page"));
  // Members come out in byte order.
  EXPECT_EQ(qv_json::to_text(j)->substr(0, 10), "{\"action\":");

  auto deb = Check::make("1.0.0", release("2.0.0", {"linux-standalone"}), of_kind(InstallKind::Deb));
  EXPECT_EQ(deb.to_json()["command"], "sudo apt update && sudo apt upgrade quorvex");
  // The manifest does offer a file here, but a packaged installation is sent to its package
  // manager and no download is shown.
  EXPECT_FALSE(deb.to_json().contains("download"));

  // The version is newer but there is no asset for this kind, so the user gets the page to
  // download from.
  auto manual = Check::make("1.0.0", release("2.0.0"), of_kind(InstallKind::Exe), Platform::Windows);
  EXPECT_EQ(manual.to_json()["action"], "manual");
  EXPECT_EQ(manual.to_json()["download_page"], page);
  EXPECT_EQ(manual.to_json()["kind"], "exe");
}

TEST(InstallKinds, NamesAndMarkers) {
  // Surrounding whitespace is dropped, which lets a marker file end with a newline. Case must
  // match, and "unknown" is not accepted as a name although the enum has that value.
  EXPECT_EQ(install::from_name("msi\n"), InstallKind::Msi);
  EXPECT_EQ(install::from_name(" macos-app "), InstallKind::MacosApp);
  EXPECT_FALSE(install::from_name("MSI"));
  EXPECT_FALSE(install::from_name("unknown"));

  // The steps below build on one another: the marker in `share` stays while the one beside the
  // program is added and changed, and is removed only near the end.
  test::TempDir d;
  const fs::path bin = d / "usr" / "bin";
  fs::create_directories(bin);
  test::write_file(d / "usr" / "share" / "quorvex" / "install-kind", "deb\n");
  EXPECT_EQ(Installation::detect_with(bin, std::nullopt, false).kind, InstallKind::Deb);
  test::write_file(bin / "install-kind", "standalone");
  EXPECT_EQ(Installation::detect_with(bin, std::nullopt, false).kind, InstallKind::Standalone);  // beside wins
  test::write_file(bin / "install-kind", "MSI");  // unknown: skipped with a warning
  // An unusable marker does not end the search; the one in `share` is read next.
  EXPECT_EQ(Installation::detect_with(bin, std::nullopt, false).kind, InstallKind::Deb);
  test::write_file(bin / "install-kind", "\xff\xfe");  // not text: skipped
  EXPECT_EQ(Installation::detect_with(bin, std::nullopt, false).kind, InstallKind::Deb);
  fs::remove(d / "usr" / "share" / "quorvex" / "install-kind");
  // The unreadable marker beside the program is still there, so this covers one bad and one absent
  // marker together.
  EXPECT_EQ(Installation::detect_with(bin, std::nullopt, false).kind, InstallKind::Unknown);

  // The image path wins even though the last argument is true. An empty path counts as none, and
  // that argument then makes the result Flatpak.
  auto image = Installation::detect_with(bin, fs::path("/a/Q.AppImage"), true);
  EXPECT_EQ(image.kind, InstallKind::AppImage);
  EXPECT_EQ(image.appimage, fs::path("/a/Q.AppImage"));
  auto empty_image = Installation::detect_with(bin, fs::path(), true);
  EXPECT_EQ(empty_image.kind, InstallKind::Flatpak);
  EXPECT_FALSE(empty_image.appimage);
  // The kind found on the test machine is not known in advance, so only the link between kind and
  // image path is checked.
  EXPECT_EQ(Installation::detect().appimage.has_value(), Installation::detect().kind == InstallKind::AppImage);
}

TEST(InstallKinds, Bundle) {
  Installation i;
  i.dir = "/Applications/Quorvex.app/Contents/MacOS";
  EXPECT_EQ(i.bundle(), fs::path("/Applications/Quorvex.app"));
  // Each folder breaks one part of the required `<name>.app/Contents/MacOS` ending: too short, no
  // `.app`, a misspelt middle folder, or nothing of it at all.
  for (const char* d : {"/Applications/Quorvex.app/Contents", "/Applications/Quorvex/Contents/MacOS",
                        "/Applications/Quorvex.app/Content/MacOS", "/opt/quorvex"}) {
    i.dir = d;
    EXPECT_FALSE(i.bundle()) << d;
  }
}

TEST(Pages, DownloadPageAndWorkDir) {
  EXPECT_TRUE(download_page("it").ends_with("/it/download/"));
  // Codes without a page of their own, in upper case or empty, lead to the English page.
  for (const char* code : {"en", "fr", "IT", ""}) EXPECT_TRUE(download_page(code).ends_with("/en/download/")) << code;
  const fs::path w = work_dir();
  EXPECT_TRUE(w.filename() == "updates" || w.filename() == "quorvex-updates") << w;
}

// GoogleTest creates a new fixture object for each test, so the server's files and the key are not
// shared between tests.
class Fetch : public ::testing::Test {
 protected:
  test::HttpsServer server_;
  test::MinisignKey key_;
};

TEST_F(Fetch, VerifiedManifestFromTheServer) {
  const std::string text = R"({"version": "9.9.9", "notes_url": "https://example.com/n"})";
  test::write_file(server_.root() / "stable.json", text);
  const Source source{server_.url("/files/stable.json"), key_.public_key()};
  const auto transport = server_.transport();
  // The signature is missing: the server's 404.
  auto missing = source.fetch(transport);
  // The manifest is already in place, so this shows that it is not accepted without its signature.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, source.signature_url() + ": HTTP 404");

  test::write_file(server_.root() / "stable.json.minisig", key_.sign(text));
  auto m = source.fetch(transport);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, "9.9.9");
  auto c = check::check(source, of_kind(InstallKind::Deb), transport);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->current, qv_base::kVersion);
  EXPECT_TRUE(c->update_available());

  // The extra space leaves the JSON valid and its meaning unchanged, but the old signature no
  // longer fits. Verification thus works on the exact bytes, not on the parsed values.
  test::write_file(server_.root() / "stable.json", text + " ");
  EXPECT_EQ(source.fetch(transport).error().kind, UpdateError::Kind::NotGenuine);
}

}  // namespace
