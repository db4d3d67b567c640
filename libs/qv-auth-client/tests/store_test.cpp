#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "qv_auth_client/store.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so checks on absence use fs::exists instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
  // Zeroed so that a failed stat yields mode 0, which matches none of the expected modes.
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileStore, EntriesOrderAndRemoval) {
  qv_auth_test::TempDir t;
  const fs::path file = t.path / "a" / "b" / "auth-tokens.json";
  FileTokenStore s(file);
  EXPECT_EQ(s.load("k").value(), std::nullopt);
  // Loading must not create folders; only a save does, and it gives each one it makes mode 0700.
  EXPECT_FALSE(fs::exists(t.path / "a"));
  ASSERT_TRUE(s.save("https://z.example", "t1"));
  EXPECT_EQ(slurp(file), "{\n  \"https://z.example\": \"t1\"\n}");
  ASSERT_TRUE(s.save("https://a.example", "t2"));
  ASSERT_TRUE(s.save("https://z.example", "t3"));
  // Entries are written sorted by key, not in the order they were saved, and saving z.example
  // again replaced t1 rather than adding a second entry.
  EXPECT_EQ(slurp(file), "{\n  \"https://a.example\": \"t2\",\n  \"https://z.example\": \"t3\"\n}");
  EXPECT_EQ(s.load("https://a.example").value(), "t2");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(t.path / "a"), 0700u);
  // Shows that deleting an unknown key leaves the file alone instead of rewriting the same
  // content.
  const auto before = fs::last_write_time(file);
  ASSERT_TRUE(s.delete_("absent"));
  EXPECT_EQ(fs::last_write_time(file), before);
  ASSERT_TRUE(s.delete_("https://a.example"));
  ASSERT_TRUE(s.delete_("https://z.example"));
  // Removing the last entry removes the file, so no empty object stays behind.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(s.delete_("https://z.example"));
}

TEST(FileStore, DamagedFileAndLooseModes) {
  qv_auth_test::TempDir t;
  const fs::path file = t.path / "auth-tokens.json";
  for (const char* bad : {"not json", "[]", R"({"k": 5})", R"({"k": "a", "k": "b"})"}) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the store reads it.
    std::ofstream(file) << bad;
    FileTokenStore s(file);
    auto l = s.load("k");
    ASSERT_FALSE(l) << bad;
    EXPECT_EQ(l.error().code, AuthErrorCode::StorageUnavailable);
    EXPECT_TRUE(l.error().message.starts_with("token file parse " + file.string() + ": ")) << l.error().message;
    // A delete has to parse the file first; when that fails it reports the error and leaves the
    // content as it was, so damage is not mistaken for an absent key.
    EXPECT_FALSE(s.delete_("k"));
    EXPECT_EQ(slurp(file), bad);
  }
  // A folder where the file should be, and a file far too large to be one.
  fs::create_directory(t.path / "dir.json");
  auto dir = FileTokenStore(t.path / "dir.json").load("k");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message.starts_with("token file read " + (t.path / "dir.json").string() + ": "));
  // 2 << 20 is 2 MiB of value, twice the limit. The JSON itself is well formed, so only the size
  // can be the reason for the refusal.
  std::ofstream(t.path / "big.json") << "{\"k\": \"" << std::string(2 << 20, 'a') << "\"}";
  EXPECT_EQ(FileTokenStore(t.path / "big.json").load("k").error().message,
            "token file read " + (t.path / "big.json").string() + ": larger than 1 MiB");
  // A save replaces the damaged file; the rewrite tightens loose modes.
  chmod(file.c_str(), 0644);
  chmod(t.path.c_str(), 0755);
  FileTokenStore s(file);
  // Unlike load and delete, save does not stop at unreadable content: the last bad text from the
  // loop is still in the file and is replaced by the single new entry.
  ASSERT_TRUE(s.save("k", "v"));
  EXPECT_EQ(slurp(file), "{\n  \"k\": \"v\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(t.path), 0700u);
  EXPECT_FALSE(fs::exists(t.path / "auth-tokens.json.tmp"));
  // A folder in the way of the file: the write fails and names the file.
  FileTokenStore blocked(t.path / "k" / "x.json");
  // k is now a plain file, so the folder k that x.json needs cannot be created.
  std::ofstream(t.path / "k") << "file";
  auto r = blocked.save("a", "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("token file create folder for " + (t.path / "k" / "x.json").string()))
      << r.error().message;
}

TEST(MemoryStore, KeepsUntilDeleted) {
  MemoryTokenStore m;
  EXPECT_EQ(m.load("k").value(), std::nullopt);
  ASSERT_TRUE(m.save("k", "v"));
  EXPECT_EQ(m.load("k").value(), "v");
  ASSERT_TRUE(m.delete_("k"));
  EXPECT_EQ(m.load("k").value(), std::nullopt);
}

// A keyring stand-in that can be switched off.
class SwitchStore final : public TokenStore {
 public:
  bool working = true;
  int calls = 0;
  // Public so that tests can read or fill the entries past the switch, even while working is
  // false.
  MemoryTokenStore data;
  std::expected<std::optional<std::string>, AuthError> load(const std::string& k) override {
    ++calls;
    if (!working) return std::unexpected(fail("read"));
    return data.load(k);
  }
  std::expected<void, AuthError> save(const std::string& k, const std::string& v) override {
    ++calls;
    if (!working) return std::unexpected(fail("write"));
    return data.save(k, v);
  }
  std::expected<void, AuthError> delete_(const std::string& k) override {
    ++calls;
    if (!working) return std::unexpected(fail("delete"));
    return data.delete_(k);
  }

 private:
  // Builds texts such as "keyring write: no secret service", which the tests compare in full; the
  // key and the value never enter them.
  static AuthError fail(const char* op) {
    return {AuthErrorCode::StorageUnavailable, std::string("keyring ") + op + ": no secret service"};
  }
};

// With the keyring down, a save must fail rather than fall back to the file, and the same error
// reaches both the caller and the callback.
TEST(FallbackStore, KeyringFailureNeverPutsATokenInTheFile) {
  qv_auth_test::TempDir t;
  const fs::path file = t.path / "auth-tokens.json";
  auto keyring = std::make_shared<SwitchStore>();
  auto disk = std::make_shared<FileTokenStore>(file);
  FallbackTokenStore s(keyring, disk);
  std::vector<std::string> reported;
  s.on_primary_error([&](const AuthError& e) { reported.push_back(e.message); });
  EXPECT_EQ(s.debug(), "FallbackTokenStore");

  keyring->working = false;
  auto saved = s.save("iss", "secret-refresh-1");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AuthError(AuthErrorCode::StorageUnavailable, "keyring write: no secret service"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(reported, std::vector<std::string>{"keyring write: no secret service"});

  // An old copy from an earlier version's fallback: a failed save deletes it.
  ASSERT_TRUE(disk->save("iss", "old-copy"));
  ASSERT_TRUE(disk->save("other", "x"));
  EXPECT_EQ(s.load("iss").value(), "old-copy");  // still readable while the keyring is down
  EXPECT_FALSE(s.save("iss", "secret-refresh-2"));
  // The old copy goes although the save failed, so a later load cannot return a token that was due
  // to be replaced. The entry for "other" stays.
  EXPECT_EQ(disk->load("iss").value(), std::nullopt);
  EXPECT_EQ(slurp(file).find("secret-refresh"), std::string::npos);
  // One report from the first save, one from the load that still found the file copy, one from the
  // second save: three in all.
  EXPECT_EQ(reported.size(), 3u);  // load, save

  // Delete with the keyring down: the file side succeeds, the keyring's error is the result.
  auto del = s.delete_("other");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, "keyring delete: no secret service");
  // "other" was the last entry, so the file disappearing shows that its side was carried out
  // despite the keyring's error.
  EXPECT_FALSE(fs::exists(file));
}

// The first load finds nothing in the keyring, copies the file's value there and then clears it
// from the file.
TEST(FallbackStore, OldFileCopyMovesIntoTheKeyring) {
  qv_auth_test::TempDir t;
  auto keyring = std::make_shared<SwitchStore>();
  auto disk = std::make_shared<FileTokenStore>(t.path / "auth-tokens.json");
  ASSERT_TRUE(disk->save("iss", "old-copy"));
  FallbackTokenStore s(keyring, disk);
  EXPECT_EQ(s.load("iss").value(), "old-copy");
  EXPECT_EQ(keyring->data.load("iss").value(), "old-copy");
  EXPECT_FALSE(fs::exists(t.path / "auth-tokens.json"));
  // With the keyring working the file is never read for a value it holds.
  ASSERT_TRUE(disk->save("iss", "stale"));
  // The value "stale" loses to the keyring's own entry; the save that follows also clears it from
  // the file.
  EXPECT_EQ(s.load("iss").value(), "old-copy");
  ASSERT_TRUE(s.save("iss", "new"));
  EXPECT_FALSE(fs::exists(t.path / "auth-tokens.json"));
  EXPECT_EQ(s.load("iss").value(), "new");
  ASSERT_TRUE(s.delete_("iss"));
  EXPECT_EQ(keyring->data.load("iss").value(), std::nullopt);
}

// Both sides are tried on delete. The damaged file makes its side fail and that error is returned,
// yet the keyring entry is gone, so a failed delete does not mean that nothing changed.
TEST(FallbackStore, FailingFileDeleteIsTheResult) {
  qv_auth_test::TempDir t;
  std::ofstream(t.path / "auth-tokens.json") << "damaged";
  auto keyring = std::make_shared<SwitchStore>();
  FallbackTokenStore s(keyring, std::make_shared<FileTokenStore>(t.path / "auth-tokens.json"));
  ASSERT_TRUE(keyring->data.save("iss", "v"));
  auto del = s.delete_("iss");
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().message.starts_with("token file parse "));
  EXPECT_EQ(keyring->data.load("iss").value(), std::nullopt);
}

}  // namespace
