/*
 * Checks the keyring-backed token store against a running secret service, reading entries back
 * with the separate secret-tool program so that the store is not its own witness. The first
 * Keyring test to run starts the private session, whose bus address goes into this process's
 * environment, where the shell that runs secret-tool inherits it. The tests share that session and
 * keep apart by a random key or, for the sign-in, by the fake provider's issuer. Without a working
 * session they are skipped; the unavailable-keyring test needs none.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "qv_auth_client/client.hpp"
#include "qv_auth_client/pkce.hpp"
#include "qv_auth_client/store.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
namespace fs = std::filesystem;

// One private session bus with an unlocked gnome-keyring per test process,
// ended when the process ends.
struct KeyringSession {
  qv_auth_test::TempDir dir;
  // Must stay declared after dir: its initialiser passes dir.path to the script, and reverse
  // destruction stops the child before the folder is removed.
  qv_auth_test::Child child{{"sh", (qv_auth_test::data_dir() / "keyring_session.sh").string(), dir.path.string()}};
  std::string failure;

  KeyringSession() {
    if (!child.started()) {
      failure = "cannot run sh";
      return;
    }
    const std::string line = child.read_line();
    if (line.empty() || line.starts_with("FAIL")) {
      // substr(5) drops FAIL and the one character after it, so "FAIL no daemon" becomes "no
      // daemon".
      failure = line.empty() ? "the keyring session printed nothing" : line.substr(5);
      return;
    }
    // Has to come before the first g_bus_get_sync, because GLib reads the address when it connects
    // and then shares that one connection across the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      failure = std::string("cannot connect to the session bus: ") + (err ? err->message : "");
      if (err) g_error_free(err);
      return;
    }
    // The bus goes away before this process does; that must not end it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  }
};

const KeyringSession& session() {
  // Built on the first call, so a run without Keyring tests starts no bus; a failed start is
  // remembered too and not tried again for each test.
  static KeyringSession s;
  return s;
}

// The arguments pass through a shell, so callers put keys in single quotes. The status is pclose's
// wait status, not the plain exit code: exit 1 arrives as 256. If popen fails, the result is empty
// and status is left untouched.
std::string secret_tool(const std::string& args, int* status = nullptr) {
  std::string out;
  FILE* p = popen(("secret-tool " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!session().failure.empty()) GTEST_SKIP() << "no keyring in this environment: " << session().failure;
  }
  // A key of this test alone, so parallel runs do not meet.
  std::string key = "https://id.example.test/" + random_token(8).value();
};

TEST_F(Keyring, EntryIsTheSecretOfServiceQuorvex) {
  KeyringTokenStore k;
  EXPECT_EQ(k.load(key).value(), std::nullopt);
  ASSERT_TRUE(k.save(key, "rt-one")) << k.save(key, "rt-one").error().text();
  EXPECT_EQ(secret_tool("lookup service quorvex account '" + key + "'"), "rt-one");
  ASSERT_TRUE(k.save(key, "rt-two"));
  EXPECT_EQ(k.load(key).value(), "rt-two");
  EXPECT_EQ(secret_tool("lookup service quorvex account '" + key + "'"), "rt-two");
  ASSERT_TRUE(k.delete_(key));
  int status = 0;
  // Empty output alone could also be an entry with an empty secret; the non-zero status shows that
  // there is no entry.
  EXPECT_EQ(secret_tool("lookup service quorvex account '" + key + "'", &status), "");
  EXPECT_NE(status, 0);
  // Deleting an absent key counts as success, so callers need not look first.
  EXPECT_TRUE(k.delete_(key));
  EXPECT_EQ(k.load(key).value(), std::nullopt);
}

TEST_F(Keyring, FallbackMovesTheFileCopyIntoTheKeyring) {
  qv_auth_test::TempDir t;
  const fs::path file = t.path / "cfg" / "auth-tokens.json";
  ASSERT_TRUE(FileTokenStore(file).save(key, "rt-old"));
  auto s = FallbackTokenStore::keyring_or_file(file);
  int errors = 0;
  s->on_primary_error([&](const AuthError&) { ++errors; });
  // The keyring has no entry yet, so this load takes the file's value, writes it to the keyring
  // and removes it from the file. It was the only entry, so the file itself goes.
  EXPECT_EQ(s->load(key).value(), "rt-old");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(secret_tool("lookup service quorvex account '" + key + "'"), "rt-old");
  ASSERT_TRUE(s->delete_(key));
  EXPECT_EQ(errors, 0);
}

TEST_F(Keyring, SignInStoresTheRefreshTokenInTheKeyring) {
  qv_auth_test::FakeProvider provider;
  ASSERT_TRUE(provider.up());
  qv_auth_test::TempDir t;
  ClientOptions o;
  o.http = provider.http_options;
  auto store = FallbackTokenStore::keyring_or_file(t.path / "auth-tokens.json");
  auto c = AuthClient::with_parts(provider.issuer, "quorvex-desktop", store,
                                  std::make_shared<qv_auth_test::CurlBrowser>(provider.ca()), o);
  ASSERT_TRUE(c);
  c->begin_sign_in(Lang::En);
  // begin_sign_in does not wait for the result; curl plays the browser and follows the redirect on
  // its own, so the state has to be polled.
  ASSERT_TRUE(qv_auth_test::eventually([&] { return std::holds_alternative<state::SignedIn>(c->state()); }));
  const std::string entry = secret_tool("lookup service quorvex account '" + provider.issuer + "'");
  EXPECT_TRUE(entry.starts_with("rt-")) << entry;
  EXPECT_FALSE(c->storage_warning());
  // An empty folder proves that neither a token file nor a temporary one was left behind.
  EXPECT_TRUE(fs::is_empty(t.path));
  ASSERT_TRUE(c->sign_out_blocking());
  EXPECT_EQ(secret_tool("lookup service quorvex account '" + provider.issuer + "'"), "");
}

TEST(KeyringUnavailable, EveryOperationFailsAsStorageUnavailable) {
  // The threadsafe style runs the test binary afresh for the child; a plain fork would carry over
  // a bus connection opened by an earlier test, and the new address would go unused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own, with no bus at that address.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-bus", 1);
        KeyringTokenStore k;
        auto l = k.load("k");
        auto s = k.save("k", "secret");
        auto d = k.delete_("k");
        const bool ok = !l && !s && !d && l.error().code == AuthErrorCode::StorageUnavailable &&
                        l.error().message.starts_with("keyring open: ") &&
                        s.error().message.starts_with("keyring open: ") && s.error().message.find("secret") == std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
