#include "qv_base/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
  fs::path d = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace

// Devices, pipes, folders and oversized (sparse) files are refused at once
// with their own codes; a file at the budget and one grown are read whole.
TEST(BoundedRead, RefusesWhatCannotEndOrIsTooLarge) {
  const fs::path dir = fresh_dir("qv-base-file");
  const fs::path fifo = dir / "pipe.stl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = dir / "huge.stl";
  { std::ofstream(sparse).put('x'); }
  fs::resize_file(sparse, uint64_t(64) << 30);
  const fs::path link = dir / "zero.stl";
  fs::create_symlink("/dev/zero", link);
  const fs::path exact = dir / "exact.stl";
  { std::ofstream(exact) << "0123456789"; }

  struct Case {
    fs::path path;
    std::error_code want;
  } cases[] = {
      {link, qv_base::FileErrc::NotRegular},
      {"/dev/zero", qv_base::FileErrc::NotRegular},
      {fifo, qv_base::FileErrc::NotRegular},
      {dir, std::make_error_code(std::errc::is_a_directory)},
      {sparse, qv_base::FileErrc::TooLarge},
      {dir / "missing.stl", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    auto r = qv_base::read_regular_bytes(c.path, 1u << 20);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.want) << c.path << ": " << r.error().message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(qv_base::make_error_code(qv_base::FileErrc::NotRegular).message(), "not a regular file");

  EXPECT_EQ(qv_base::read_regular_file(exact, 10).value(), "0123456789");
  EXPECT_EQ(qv_base::read_regular_file(exact, 9).error(), qv_base::FileErrc::TooLarge);
  fs::remove_all(dir);
}

// A replaced file goes through a fresh temporary: the target is replaced
// whole, a link at the target's name is replaced (its file untouched), and
// a failure leaves no temporary behind.
TEST(ReplaceFile, NewTemporaryRenamedOver) {
  const fs::path dir = fresh_dir("qv-base-replace");
  { std::ofstream(dir / "victim") << "precious"; }
  fs::create_symlink(dir / "victim", dir / "out.png");
  ASSERT_TRUE(qv_base::replace_file(dir / "out.png", "image"));
  EXPECT_FALSE(fs::is_symlink(dir / "out.png"));
  EXPECT_EQ(qv_base::read_regular_file(dir / "out.png", 100).value(), "image");
  EXPECT_EQ(qv_base::read_regular_file(dir / "victim", 100).value(), "precious");
  // A folder in the way of the rename.
  fs::create_directories(dir / "busy" / "x");
  ASSERT_FALSE(qv_base::replace_file(dir / "busy", "x"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // victim, out.png, busy
  const auto a = qv_base::temp_sibling(dir / "a.csv", "."), b = qv_base::temp_sibling(dir / "a.csv", ".");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with(".a.csv.")) << a;
  EXPECT_EQ(qv_base::create_new(dir / "victim").error(), std::errc::file_exists);
  EXPECT_EQ(qv_base::create_new(dir / "out.png").error(), std::errc::file_exists);
  fs::remove_all(dir);
}

// A target name near the 255-byte limit can still be replaced: the
// temporary's name is cut short, in the same folder, never mid-character.
TEST(ReplaceFile, LongestNamesStillReplaced) {
  const fs::path dir = fresh_dir("qv-base-long");
  std::string euros;  // 84 three-byte characters: 252 bytes
  for (int i = 0; i < 84; ++i) euros += "\xe2\x82\xac";
  for (const std::string& n : {std::string(246, 'a') + ".stl", euros}) {
    for (const std::string prefix : {"", "."}) {
      const fs::path tmp = qv_base::temp_sibling(dir / n, prefix);
      EXPECT_EQ(tmp.parent_path(), dir);
      const std::string tn = tmp.filename().string();
      const std::string kept = tn.substr(0, tn.size() - 21);  // without ".<16 hex>.tmp"
      EXPECT_LE(tn.size(), 255u);
      EXPECT_GE(kept.size(), 230u);
      EXPECT_TRUE((prefix + n).starts_with(kept)) << tn;
      if (n == euros) {
        EXPECT_EQ((kept.size() - prefix.size()) % 3, 0u) << "cut inside a character";
      }
      ASSERT_TRUE(qv_base::replace_file(dir / n, "first", 0644, prefix)) << n.size();
      ASSERT_TRUE(qv_base::replace_file(dir / n, "second", 0644, prefix));
      EXPECT_EQ(qv_base::read_regular_file(dir / n, 100).value(), "second");
    }
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary left behind
  fs::remove_all(dir);
}
