/*
 * Checks the system summary and the diagnostics bundle made from it. A SystemInfo turns into
 * labelled rows and then into text, and export_zip packs that text with a cleaned log tail and a
 * readme. The bundle tests write real archives into a temporary folder, then read them back
 * through libzip and through the zipinfo and cmp commands, which must be installed.
 */
#include <zip.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/system_info.hpp"
#include "qv_diagnostics/system/system.hpp"

namespace qv_app::screens {
namespace {

using std::filesystem::path;

SystemInfo sample(std::optional<GpuInfo> gpu, path logs = "/tmp/logs") {
  SystemInfo s;
  s.version = "0.1.0";
  s.build = "dev";
  s.os = "Debian GNU/Linux 12 (bookworm), x86_64";
  // 33554432 kB is exactly 32 GB in steps of 1024, and 18245000 / 1048576 is 17.4, the two figures
  // the memory row must show.
  s.memory = qv_diagnostics::system::memory_from_meminfo("MemTotal: 33554432 kB\nMemAvailable: 18245000 kB\n");
  s.logs = std::move(logs);
  s.gpu = std::move(gpu);
  return s;
}

TEST(SystemInfo, RowsAndText) {
  const auto none = sample(std::nullopt).rows();
  // The rows are read by index below, so a wrong count has to stop the test here.
  ASSERT_EQ(none.size(), 6u);
  EXPECT_EQ(none[0], std::make_pair(std::string("support-sys-version"), std::string("0.1.0 [dev]")));
  EXPECT_EQ(none[2].second, "-");
  // Row 3 is the renderer, a dash when there is no GPU.
  EXPECT_EQ(none[3].second, "-");
  EXPECT_EQ(none[4].second, "32 GB, 17.4 GB free");

  // Blank driver texts are dropped; only one of them keeps its comma.
  EXPECT_EQ(sample(GpuInfo::from_gl("llvmpipe (LLVM 15)", "  ", "\t")).rows()[3].second, "llvmpipe (LLVM 15)");
  EXPECT_EQ(sample(GpuInfo::from_gl("llvmpipe", " ", " 4.5 Mesa 22.3.6 ")).rows()[3].second,
            "llvmpipe, 4.5 Mesa 22.3.6");
  const auto gpu = GpuInfo::from_gl("llvmpipe", "Mesa", "4.5");
  EXPECT_EQ(gpu.driver, "Mesa 4.5");
  const auto report = gpu.to_report();
  EXPECT_EQ(report.backend, "OpenGL");
  EXPECT_EQ(report.name, "llvmpipe");
  EXPECT_EQ(report.driver, "Mesa 4.5");

  const std::string text = sample(std::nullopt).to_text();
  // Labels are padded to eleven columns: "version" gets four spaces and "renderer" three.
  EXPECT_EQ(text.substr(0, text.find('\n')), "version    0.1.0 [dev]");
  EXPECT_NE(text.find("\nrenderer   -\n"), std::string::npos);
  // Six rows, each ending in a line break, the last one included.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

TEST(SystemInfo, TildeShortensOnlyWholeComponents) {
  // "/home/anna" begins with the same letters as the home folder but is another component, so it
  // must stay whole.
  const std::optional<path> home = path("/home/ann");
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"/home/ann", "~/"},
               {"/home/ann/.local/share/quorvex/logs", "~/.local/share/quorvex/logs"},
               {"/home/anna/x", "/home/anna/x"},
               {"/srv/cases", "/srv/cases"}};
  for (auto c : cases) EXPECT_EQ(tilde(c.in, home), c.out) << c.in;
  EXPECT_EQ(tilde("/home/ann/x", std::nullopt), "/home/ann/x");
  EXPECT_EQ(tilde("/home/ann/x", path("/home/ann/")), "~/x");
}

// Returns only what the command prints to standard output. The exit status is dropped, so a
// command that fails shows up as missing text in the caller's comparison.
std::string run(const std::string& cmd) {
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// An entry that is absent gives the same empty string as an entry with no content; only an archive
// that cannot be opened gives the marker text.
std::string entry(const path& zip, const char* name) {
  int err = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &err);
  if (!z) return "<no zip>";
  zip_stat_t st;
  std::string out;
  if (zip_stat(z, name, 0, &st) == 0) {
    // The size in the stat is the unpacked one, so a single read can fill the string.
    out.resize(st.size);
    zip_file_t* f = zip_fopen(z, name, 0);
    zip_fread(f, out.data(), out.size());
    zip_fclose(f);
  }
  // Closes the archive without writing anything back.
  zip_discard(z);
  return out;
}

TEST(DiagnosticsBundle, EntriesInOrderAndALogTailFreeOfProjectPaths) {
  testing::TempDir dir;
  const path logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  {
    // The inner block closes the stream, so the log is fully on disk before export_zip reads it.
    std::ofstream log(logs / "quorvex.log");
    for (int i = 0; i < 10000; ++i) log << "line " << i << "\n";
    log << "[info] project opened: /home/ann/Quorvex/AL-2026-0001_PAT-07.qvprj\n";
    log << "[info] scan read: \"/home/ann/scans/upper_PAT-07.stl\" (47880 triangles)\n";
    log << "[warn] default name AL-2026-0001_PAT-07 taken\n";
  }
  // The home folder and user name are given at the start; the project's own names must be added
  // with redact before the export.
  qv_diagnostics::sanitize::Sanitizer clean(std::string_view("/home/ann"), std::string_view("ann"));
  clean.redact("PAT-07");
  clean.redact("AL-2026-0001");

  const path zip = dir.path() / "bundle.zip";
  ASSERT_TRUE(export_zip(zip, sample(std::nullopt, logs), clean));
  const std::string info = run("zipinfo '" + zip.string() + "'");
  // Names in order, each deflated, dated 1980-01-01 00:00, no permission bits.
  const auto sys = info.find("system.txt"), tail = info.find("log-tail.txt"), readme = info.find("README.txt");
  ASSERT_NE(sys, std::string::npos) << info;
  EXPECT_LT(sys, tail);
  EXPECT_LT(tail, readme);
  // grep -c prints the number of matching lines, so "3" means that all three entries have the
  // wanted form.
  EXPECT_EQ(run("zipinfo '" + zip.string() + "' | grep -c ' fat .* def. 80-Jan-01 00:00 '"), "3\n") << info;
  EXPECT_EQ(run("zipinfo '" + zip.string() + "' | grep -c '^-'"), "3\n") << info;

  const std::string text = entry(zip, "log-tail.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 500);
  // The log has 10000 numbered lines and 3 more. The last 500 of 10003 begin at index 9503.
  EXPECT_EQ(text.substr(0, text.find('\n')), "line 9503");
  // "upper_PAT" was never registered by itself; it must vanish along with the path around it.
  for (const char* secret : {"/home/ann", "PAT-07", "AL-2026-0001", "upper_PAT", "ann/"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text.substr(text.size() - 300);
  // Cleaning takes out the names and paths but leaves the message around them readable.
  EXPECT_NE(text.find("project opened:"), std::string::npos);
  EXPECT_EQ(entry(zip, "system.txt"), sample(std::nullopt, logs).to_text());
  EXPECT_EQ(entry(zip, "README.txt").back(), '\n');

  // Two bundles from the same data are the same bytes.
  const path again = dir.path() / "again.zip";
  ASSERT_TRUE(export_zip(again, sample(std::nullopt, logs), clean));
  // cmp -s prints nothing, so "same" appears only when both files match byte for byte.
  EXPECT_EQ(run("cmp -s '" + zip.string() + "' '" + again.string() + "' && echo same"), "same\n");
}

TEST(DiagnosticsBundle, NoLogIsAnEmptyTailAndABadFolderFailsFirst) {
  testing::TempDir dir;
  qv_diagnostics::sanitize::Sanitizer clean(std::nullopt, std::nullopt);
  const path zip = dir.path() / "b";
  // A log folder that does not exist is no error: the bundle is still written, with an empty tail.
  ASSERT_TRUE(export_zip(zip, sample(std::nullopt, dir.path() / "nologs"), clean));
  EXPECT_EQ(entry(zip, "log-tail.txt"), "");
  // The parent folder is missing, so the export must return the system's error text and leave no
  // file behind.
  const path bad = dir.path() / "missing" / "b.zip";
  auto r = export_zip(bad, sample(std::nullopt), clean);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(bad));
}

}  // namespace
}  // namespace qv_app::screens
