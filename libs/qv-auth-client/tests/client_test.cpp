/*
 * Drives the client's public calls, first with no server at all and then against a fake provider
 * over real HTTP. In the second group the fixture gives each test its own provider, in-memory
 * store, movable clock and curl-based browser. A test sets the provider's replies with control(),
 * runs a call, and then compares the client's state, the stored refresh token and the requests the
 * provider logged. begin_sign_in, try_restore and sign_out may finish on a worker thread, so their
 * results are awaited with reaches() or eventually(), while refresh_now and the _blocking calls
 * return their outcome. Control settings stay in force until overwritten, so the order of steps
 * inside a test matters.
 */
#include <gtest/gtest.h>

#include "qv_auth_client/client.hpp"
#include "qv_auth_client/pkce.hpp"
#include "qv_auth_client/url.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
using namespace std::chrono_literals;
using qv_auth_test::eventually;
namespace fs = std::filesystem;

template <class T>
bool is(const AuthState& s) {
  return std::holds_alternative<T>(s);
}

// A state other than Error gives a default AuthError, so this can be used in failure messages
// without std::get throwing.
AuthError error_of(const AuthState& s) { return is<state::Error>(s) ? std::get<state::Error>(s).error : AuthError(); }

// The provider logs a form as an array of [name, value] pairs. The first match wins, and a missing
// field gives an empty string, the same as a field sent empty.
std::string form_value(const qv_json::Value& request, const std::string& name) {
  for (const auto& pair : request["form"])
    if (pair[0] == name) return pair[1];
  return {};
}

// --- without a provider ------------------------------------------------------------

TEST(AuthClient, NewClientPollsOnceAndKnowsNoSession) {
  // The issuer is normalised before use: outer spaces and the final slash go, and scheme and host
  // become lower case.
  auto c = AuthClient::with_parts(" HTTPS://ID.example.com/ ", "quorvex-desktop", std::make_shared<MemoryTokenStore>(),
                                  std::make_shared<NoBrowser>());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->issuer(), "https://id.example.com");
  EXPECT_TRUE(is<state::SignedOut>(c->state()));
  // The first poll reports the initial state although nothing has changed yet; after that, poll
  // stays empty until the next change.
  auto first = c->poll();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is<state::SignedOut>(*first));
  EXPECT_FALSE(c->poll());
  EXPECT_FALSE(c->storage_warning());
  EXPECT_FALSE(c->user());
  EXPECT_FALSE(c->access_token());
  EXPECT_EQ(c->ensure_access_token().error(), AuthError(AuthErrorCode::NotSignedIn));
  EXPECT_EQ(c->refresh_now().error(), AuthError(AuthErrorCode::NotSignedIn));
  c->cancel_sign_in();  // nothing under way: no change
  EXPECT_FALSE(c->poll());
  EXPECT_EQ(c->debug(), "AuthClient { issuer: \"https://id.example.com\", client_id: \"quorvex-desktop\", .. }");
  auto bad = AuthClient::with_parts("http://id.example.com", "x", std::make_shared<MemoryTokenStore>(),
                                    std::make_shared<NoBrowser>());
  EXPECT_EQ(bad.error(), AuthError(AuthErrorCode::InvalidIssuer, "plain http is only allowed on loopback"));
}

TEST(AuthClient, UserInfoReading) {
  // Only sub is required. A missing email or name reads as an empty string, and unknown members
  // are ignored.
  auto u = qv_json::from_text<UserInfo>(R"({"sub":"s","extra":1})");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (UserInfo{"s", "", ""}));
  // In order: sub missing, null where a string is due, a duplicate member, and text after the
  // object. A null name is refused even though a missing one is accepted.
  for (const char* bad : {R"({"email":"e"})", R"({"sub":"s","name":null})", R"({"sub":"s","sub":"t"})", R"({"sub":"s"} x)"})
    EXPECT_FALSE(qv_json::from_text<UserInfo>(bad)) << bad;
}

TEST(AuthClient, ThreadsThatCannotStart) {
  auto store = std::make_shared<MemoryTokenStore>();
  ASSERT_TRUE(store->save("https://id.example.com", "stored"));
  ClientOptions o;
  // The starter reports failure without running the function, so whatever the client does here
  // happens on the calling thread and no waiting is needed.
  o.start_thread = [](const char*, std::function<void()>) { return false; };
  auto c = AuthClient::with_parts("https://id.example.com", "quorvex-desktop", store, std::make_shared<NoBrowser>(), o);
  ASSERT_TRUE(c);
  c->begin_sign_in(Lang::En);
  EXPECT_EQ(error_of(c->state()), AuthError(AuthErrorCode::Internal, "cannot start thread"));
  c->try_restore();
  EXPECT_EQ(error_of(c->state()), AuthError(AuthErrorCode::Internal));
  // Sign-out without its worker still removes the stored entry, so the next
  // start does not sign the user in again.
  c->sign_out();
  EXPECT_TRUE(is<state::SignedOut>(c->state()));
  // An absent entry is a successful load holding nullopt; an error is kept for a store that cannot
  // be read.
  EXPECT_EQ(store->load("https://id.example.com").value(), std::nullopt);
}

TEST(AuthClient, RestoreWithAnUnreadableStore) {
  // Only load fails; save and delete_ succeed, so the warning checked below can come from the read
  // alone.
  class Unreadable final : public TokenStore {
   public:
    std::expected<std::optional<std::string>, AuthError> load(const std::string&) override {
      return std::unexpected(AuthError(AuthErrorCode::StorageUnavailable, "keyring read: locked"));
    }
    std::expected<void, AuthError> save(const std::string&, const std::string&) override { return {}; }
    std::expected<void, AuthError> delete_(const std::string&) override { return {}; }
  };
  auto c = AuthClient::with_parts("https://id.example.com", "quorvex-desktop", std::make_shared<Unreadable>(),
                                  std::make_shared<NoBrowser>());
  ASSERT_TRUE(c);
  // An unreadable store does not lead to the Error state: the user is simply signed out, and the
  // cause is reported through storage_warning().
  EXPECT_TRUE(is<state::SignedOut>(c->restore_blocking()));
  EXPECT_EQ(c->storage_warning(), AuthErrorCode::StorageUnavailable);
}

// --- against the fake provider --------------------------------------------------------

class SignIn : public ::testing::Test {
 protected:
  // The browser needs the provider's CA and the client its issuer and HTTP options, so both are
  // made after the provider is known to run.
  void SetUp() override {
    ASSERT_TRUE(provider.up()) << "the fake provider did not start";
    browser = std::make_shared<qv_auth_test::CurlBrowser>(provider.ca());
    client.emplace(make(store, browser));
  }
  // Further clients made on the same store stand for later starts of the application. An empty
  // starter leaves the default of ClientOptions in place.
  AuthClient make(std::shared_ptr<TokenStore> s, std::shared_ptr<BrowserOpener> b, ThreadStarter starter = {}) {
    ClientOptions o;
    o.http = provider.http_options;
    // The clock is shared by the clients made here, so one advance() moves time for them all.
    o.clock = clock;
    if (starter) o.start_thread = std::move(starter);
    auto c = AuthClient::with_parts(provider.issuer, "quorvex-desktop", std::move(s), std::move(b), o);
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the non-fatal check
    // before the dereference.
    EXPECT_TRUE(c);
    return *c;
  }
  template <class T>
  bool reaches(const AuthClient& c) {
    return eventually([&] { return is<T>(c.state()); });
  }
  // A failed ASSERT_TRUE here returns from this helper only; the calling test carries on with its
  // next line.
  void sign_in() {
    client->begin_sign_in(Lang::En);
    ASSERT_TRUE(reaches<state::SignedIn>(*client)) << "state: " << error_of(client->state()).text();
  }
  // Reads the store directly, not through the client. An empty result means no entry.
  std::optional<std::string> stored() { return store->load(provider.issuer).value(); }

  // Members are destroyed in reverse order, so the client goes first and the provider it talks to
  // goes last.
  qv_auth_test::FakeProvider provider;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<qv_auth_test::ShiftedClock> clock = std::make_shared<qv_auth_test::ShiftedClock>();
  std::shared_ptr<qv_auth_test::CurlBrowser> browser;
  std::optional<AuthClient> client;
};

TEST_F(SignIn, BrowserFlowWithPkce) {
  std::vector<AuthState> seen;
  std::mutex mu;
  // The callback may run on the client's worker while the test thread reads the list, hence the
  // mutex. It also calls state(), so the client must allow calls from inside its own notification.
  client->on_change([&] {
    std::lock_guard lock(mu);
    seen.push_back(client->state());
  });
  sign_in();
  EXPECT_EQ(std::get<state::SignedIn>(client->state()).user, (UserInfo{"user-1", "ada@example.org", "Ada Lovelace"}));
  ASSERT_TRUE(client->access_token());
  // The token is still fresh, so the same one comes back without a refresh; the single /token
  // request checked further down confirms it.
  EXPECT_EQ(client->ensure_access_token().value(), *client->access_token());
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->starts_with("rt-"));
  EXPECT_FALSE(client->storage_warning());
  {
    std::lock_guard lock(mu);
    // The expected path is Working, Waiting with the browser's address, Working again for the
    // exchange, then SignedIn. The count is a lower bound, so extra notifications before the last
    // one are accepted.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_TRUE(is<state::Working>(seen[0]));
    ASSERT_TRUE(is<state::Waiting>(seen[1]));
    EXPECT_EQ(std::get<state::Waiting>(seen[1]).url, browser->urls().at(0));
    EXPECT_TRUE(is<state::Working>(seen[2]));
    EXPECT_TRUE(is<state::SignedIn>(seen.back()));
  }
  // The authorisation request and the code exchange as the provider saw them.
  const auto auth = provider.requests("/authorize");
  ASSERT_EQ(auth.size(), 1u);
  // The decoded query keeps the order of sending, so fields are read by position below: 1 is
  // redirect_uri, 4 state, 5 nonce and 6 code_challenge.
  const auto q = form_decode(auth[0]["query"].get<std::string>());
  std::vector<std::string> names;
  for (const auto& [k, v] : q) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state", "nonce",
                                             "code_challenge", "code_challenge_method", "ui_locales"}));
  // A SHA-256 challenge has 32 bytes, which in base64url without padding take 43 characters (256
  // bits at 6 per character, rounded up). State and nonce have the same length.
  for (size_t i : {4u, 5u, 6u}) EXPECT_EQ(q[i].second.size(), 43u);
  const auto token = provider.requests("/token");
  ASSERT_EQ(token.size(), 1u);
  names.clear();
  for (const auto& p : token[0]["form"]) names.push_back(p[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "client_id", "code", "code_verifier", "redirect_uri"}));
  // This is the PKCE link: the verifier is sent only with the exchange, and its hash must equal
  // the challenge sent earlier through the browser.
  EXPECT_EQ(challenge_s256(form_value(token[0], "code_verifier")), q[6].second);
  // OAuth requires the exchange to repeat the redirect address of the authorisation request
  // exactly.
  EXPECT_EQ(form_value(token[0], "redirect_uri"), q[1].second);
  EXPECT_EQ(provider.requests("/api/v1/me").at(0)["headers"]["authorization"], "Bearer " + *client->access_token());
  EXPECT_EQ(client->debug().find("at-"), std::string::npos);
}

TEST_F(SignIn, RestoreAtTheNextStartRotatesTheToken) {
  sign_in();
  // Kept so that the refresh request can be matched to this token and the rotated entry told apart
  // from it.
  const std::string first = *stored();
  // A second client on the same store plays the next start: all it has from the first is the
  // stored refresh token.
  auto next = make(store, browser);
  std::vector<AuthState> seen;
  next.on_change([&] { seen.push_back(next.state()); });
  const AuthState s = next.restore_blocking();
  ASSERT_TRUE(is<state::SignedIn>(s)) << error_of(s).text();
  EXPECT_EQ(std::get<state::SignedIn>(s).user.sub, "user-1");
  EXPECT_TRUE(is<state::Working>(seen.at(0)));
  EXPECT_NE(*stored(), first);
  const auto grants = provider.requests("/token");
  // The first grant is the code exchange of sign_in(), the second the refresh made by the restore.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(form_value(grants[1], "grant_type"), "refresh_token");
  EXPECT_EQ(form_value(grants[1], "refresh_token"), first);
  // An empty store: signed out at once and nothing is sent.
  const size_t before = provider.log().size();
  auto empty = make(std::make_shared<MemoryTokenStore>(), browser);
  empty.try_restore();
  EXPECT_TRUE(reaches<state::SignedOut>(empty));
  EXPECT_EQ(provider.log().size(), before);
  // A refresh reply without an ID token cannot restore a session: the entry goes.
  provider.control({{"refresh_id_token", "\"none\""}});
  auto unverified = make(store, browser);
  // A restore has no earlier user to fall back on, so it needs an ID token to prove who the
  // session belongs to. A refresh inside a running session accepts a reply without one, as the
  // next test shows.
  EXPECT_EQ(error_of(unverified.restore_blocking()), AuthError(AuthErrorCode::TokenInvalid, "no id_token"));
  EXPECT_FALSE(stored());
}

TEST_F(SignIn, RefreshRotationUserChangeAndSubjectChange) {
  sign_in();
  const std::string a = *stored();
  ASSERT_TRUE(client->refresh_now());
  const std::string b = *stored();
  EXPECT_NE(a, b);
  // Three changes at once: the reply has no new refresh token, the profile has a new name and
  // there is no ID token. The refresh must still succeed, because the user is already known. The
  // poll that follows takes pending changes away, so the later one can only come from this
  // refresh.
  provider.control({{"rotate", "false"}, {"me_name", "\"Ada King\""}, {"refresh_id_token", "\"none\""}});
  (void)client->poll();
  ASSERT_TRUE(client->refresh_now());
  EXPECT_EQ(*stored(), b);  // no new token in the reply: the one used is stored again
  // The change is reported because the user's name differs, not because a refresh took place.
  auto changed = client->poll();
  ASSERT_TRUE(changed);
  EXPECT_EQ(std::get<state::SignedIn>(*changed).user.name, "Ada King");
  ASSERT_TRUE(client->refresh_now());
  EXPECT_FALSE(client->poll());  // the same user again: no change
  // "/api/v1/me" failing on refresh: the new access token, the same user.
  provider.control({{"me_status", "500"}, {"me_name", "\"Someone\""}});
  const std::string old_access = *client->access_token();
  ASSERT_TRUE(client->refresh_now());
  EXPECT_NE(*client->access_token(), old_access);
  EXPECT_EQ(client->user()->name, "Ada King");
  EXPECT_FALSE(client->poll());
  // The profile works again before the next step, so the failure below comes from the ID token
  // alone.
  provider.control({{"me_status", "200"}});
  provider.control({{"refresh_id_token", "\"other_sub\""}});
  // A different subject ends the session altogether: the state is Error, the user is gone and the
  // stored entry is deleted.
  EXPECT_EQ(client->refresh_now().error(), AuthError(AuthErrorCode::TokenInvalid, "sub changed on refresh"));
  EXPECT_EQ(error_of(client->state()).code, AuthErrorCode::TokenInvalid);
  EXPECT_FALSE(client->user());
  EXPECT_FALSE(stored());
}

TEST_F(SignIn, RefusedRefreshSignsOutAndDeletesTheEntry) {
  sign_in();
  provider.control({{"refresh_mode", "\"invalid_grant\""}});
  // invalid_grant means that the token is of no more use, so the client signs out and deletes the
  // entry. A network failure keeps it, as NetworkFailuresKeepTheEntry checks.
  EXPECT_EQ(client->refresh_now().error(), AuthError(AuthErrorCode::InvalidGrant, "invalid_grant"));
  EXPECT_TRUE(is<state::SignedOut>(client->state()));
  EXPECT_FALSE(stored());
  // At start: signed out, the entry gone, never an error on the way.
  ASSERT_TRUE(store->save(provider.issuer, "rt-refused"));
  auto next = make(store, browser);
  std::vector<AuthState> seen;
  next.on_change([&] { seen.push_back(next.state()); });
  EXPECT_TRUE(is<state::SignedOut>(next.restore_blocking()));
  // Looks at each state on the way, since a brief Error before SignedOut would not show in the
  // final result.
  for (const auto& s : seen) EXPECT_FALSE(is<state::Error>(s));
  EXPECT_FALSE(stored());
}

TEST_F(SignIn, NetworkFailuresKeepTheEntry) {
  // Set before signing in, because the lifetime comes with the token reply.
  provider.control({{"expires_in", "30"}});
  sign_in();
  const std::string kept = *stored();
  provider.control({{"refresh_mode", "\"503\""}});
  auto next = make(store, browser);
  // A 503 from the token address counts as a network failure, not as a refusal, so the refresh
  // token may still be good and stays stored.
  EXPECT_EQ(error_of(next.restore_blocking()), AuthError(AuthErrorCode::Network, "token: HTTP 503"));
  EXPECT_EQ(*stored(), kept);
  // The access token is valid for 30 more seconds, inside the 60 s margin:
  // the failure is the answer, not the old token.
  EXPECT_EQ(client->ensure_access_token().error().code, AuthErrorCode::Network);
  // access_token() goes by the real expiry and has no margin, so the token with 30 seconds left is
  // still returned here.
  EXPECT_TRUE(client->access_token());
  // With the provider stopped there is no HTTP status at all. Only the code is compared, since the
  // message depends on how the connection fails.
  provider.stop();
  auto offline = make(store, browser);
  const AuthState s = offline.restore_blocking();
  EXPECT_EQ(error_of(s).code, AuthErrorCode::Network) << error_of(s).text();
  EXPECT_EQ(*stored(), kept);
}

TEST_F(SignIn, SignOutRevokesStoredAndSessionTokens) {
  sign_in();
  const std::string session_token = *stored();
  // Replacing the entry makes the stored token differ from the one the session holds. Both must be
  // revoked, the stored one first.
  ASSERT_TRUE(store->save(provider.issuer, "rt-other"));
  EXPECT_TRUE(client->sign_out_blocking());
  EXPECT_TRUE(is<state::SignedOut>(client->state()));
  EXPECT_FALSE(client->user());
  EXPECT_FALSE(stored());
  auto revoked = provider.requests("/revoke");
  ASSERT_EQ(revoked.size(), 2u);
  EXPECT_EQ(form_value(revoked[0], "token"), "rt-other");
  EXPECT_EQ(form_value(revoked[1], "token"), session_token);
  EXPECT_EQ(form_value(revoked[0], "client_id"), "quorvex-desktop");
  // Signed out with an empty store: no request at all.
  const size_t before = provider.log().size();
  EXPECT_TRUE(client->sign_out_blocking());
  EXPECT_EQ(provider.log().size(), before);
  // On the worker with the revocation failing: signed out at once, the entry still goes.
  sign_in();
  provider.control({{"revoke_status", "503"}});
  client->sign_out();
  // The state changes before sign_out() returns, while the entry and the request are left to the
  // worker and have to be awaited.
  EXPECT_TRUE(is<state::SignedOut>(client->state()));
  // Here the stored and the session token are the same, so one request is enough: two from before
  // plus one makes three.
  EXPECT_TRUE(eventually([&] { return !stored() && provider.requests("/revoke").size() == 3u; }));
  ASSERT_TRUE(store->save(provider.issuer, "rt-x"));
  // The blocking form reports the failed revocation, but the entry is deleted all the same.
  EXPECT_EQ(client->sign_out_blocking().error(), AuthError(AuthErrorCode::Network, "revoke: HTTP 503"));
  EXPECT_FALSE(stored());
}

TEST_F(SignIn, FailuresOfTheFlow) {
  // The values of control are JSON text, which is why strings carry their own quotes and null
  // appears as a word.
  struct Row {
    qv_auth_client::Form control;
    AuthError error;
  };
  // The rows share one client and build on each other: each later row first undoes the setting
  // that made the former one fail. The discovery failure has to come first, because a successful
  // discovery is cached and would not be fetched again.
  const Row rows[] = {
      {{{"discovery_status", "500"}}, {AuthErrorCode::DiscoveryFailed, "discovery: HTTP 500"}},
      {{{"discovery_status", "200"}, {"authorize_error", "\"access_denied\""}}, {AuthErrorCode::AccessDenied, "authorization error: access_denied"}},
      {{{"authorize_error", "null"}, {"token_status", "400"}}, {AuthErrorCode::ServerRejected, "token: HTTP 400"}},
      {{{"token_status", "503"}}, {AuthErrorCode::Network, "token: HTTP 503"}},
      {{{"token_status", "null"}, {"me_sub", "\"user-9\""}}, {AuthErrorCode::TokenInvalid, "sub of id_token and /me differ"}},
      {{{"me_sub", "null"}, {"me_status", "503"}}, {AuthErrorCode::Network, "me: HTTP 503"}},
      {{{"me_status", "200"}, {"kid", "\"k9\""}}, {AuthErrorCode::TokenInvalid, "unknown signing key"}},
  };
  for (const auto& r : rows) {
    provider.control(r.control);
    client->begin_sign_in(Lang::It);
    // The wait depends on begin_sign_in leaving the former row's Error state before it returns;
    // otherwise the old error would be compared.
    ASSERT_TRUE(reaches<state::Error>(*client)) << r.error.text();
    EXPECT_EQ(error_of(client->state()), r.error);
    EXPECT_FALSE(stored());
  }
  // The language is the last query field, ui_locales. The first logged request belongs to the
  // second row, since the first row failed at discovery and did not reach the authorisation
  // address.
  EXPECT_EQ(form_decode(provider.requests("/authorize").at(0)["query"].get<std::string>()).back().second, "it");
  // A reply without a refresh token signs in and stores nothing.
  provider.control({{"kid", "\"k1\""}, {"code_refresh", "false"}});
  client->begin_sign_in(Lang::En);
  ASSERT_TRUE(reaches<state::SignedIn>(*client));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(client->storage_warning());
}

// The key-set address failing, each on a fresh client (the set is cached).
TEST_F(SignIn, KeySetFailures) {
  struct Row {
    const char* status;
    const char* body;
    AuthError error;
  };
  // The code follows the kind of failure: 503 is Network, 404 is ServerRejected, and a 200 whose
  // body is no key set is DiscoveryFailed.
  const Row rows[] = {
      {"503", "null", {AuthErrorCode::Network, "jwks: HTTP 503"}},
      {"404", "null", {AuthErrorCode::ServerRejected, "jwks: HTTP 404"}},
      {"200", "{\"nokeys\": []}", {AuthErrorCode::DiscoveryFailed, "jwks: malformed token"}},
  };
  for (const auto& r : rows) {
    provider.control({{"jwks_status", r.status}, {"jwks_body", r.body}});
    auto c = make(store, browser);
    c.begin_sign_in(Lang::En);
    ASSERT_TRUE(reaches<state::Error>(c));
    EXPECT_EQ(error_of(c.state()), r.error);
  }
}

TEST_F(SignIn, CancelReplaceAndTimeout) {
  auto manual = std::make_shared<qv_auth_test::CurlBrowser>(provider.ca(), false);  // opens nothing
  auto c = make(store, manual);
  c.begin_sign_in(Lang::En);
  ASSERT_TRUE(reaches<state::Waiting>(c));
  c.cancel_sign_in();
  EXPECT_TRUE(is<state::SignedOut>(c.state()));
  // A second attempt replaces the first; the first one's address is dead.
  c.begin_sign_in(Lang::En);
  // The second address must exist before the attempt is replaced, as it is visited below.
  ASSERT_TRUE(eventually([&] { return manual->urls().size() == 2; }));
  c.begin_sign_in(Lang::En);
  // Waiting alone could still be the second attempt's state, so the third address is awaited as
  // well.
  ASSERT_TRUE(eventually([&] { return manual->urls().size() == 3 && is<state::Waiting>(c.state()); }));
  manual->visit(manual->urls()[1]);
  // That nothing happens cannot be awaited, so a wrongly accepted callback gets a fixed time to
  // show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(is<state::Waiting>(c.state()));
  EXPECT_EQ(std::get<state::Waiting>(c.state()).url, manual->urls()[2]);
  manual->visit(manual->urls()[2]);  // opened by hand: completes the sign-in
  ASSERT_TRUE(reaches<state::SignedIn>(c));
  // One exchange in all: the visit to the replaced address did not lead to a token request.
  EXPECT_EQ(provider.requests("/token").size(), 1u);
  // Cancelling a new attempt while signed in returns to the old user at once.
  c.begin_sign_in(Lang::En);
  ASSERT_TRUE(reaches<state::Waiting>(c));
  c.cancel_sign_in();
  EXPECT_EQ(std::get<state::SignedIn>(c.state()).user.sub, "user-1");
  // No answer within 300 seconds.
  c.begin_sign_in(Lang::En);
  ASSERT_TRUE(reaches<state::Waiting>(c));
  // One second past the limit, measured on the shifted clock, so the test does not really wait
  // five minutes.
  clock->advance(301);
  ASSERT_TRUE(reaches<state::Error>(c));
  EXPECT_EQ(error_of(c.state()), AuthError(AuthErrorCode::Timeout));
  EXPECT_EQ(c.user()->sub, "user-1");  // a failed sign-in keeps the session
  EXPECT_EQ(provider.requests("/token").size(), 1u);
}

TEST_F(SignIn, DiscoveryAndKeyCaches) {
  sign_in();
  // The second sign-in finds discovery and keys in the cache, so the counts below stay at one.
  sign_in();
  EXPECT_EQ(provider.requests("/.well-known/openid-configuration").size(), 1u);
  EXPECT_EQ(provider.requests("/jwks").size(), 1u);
  // A key id the cached set lacks, five seconds after the fetch: no fetch.
  provider.control({{"kid", "\"k2\""}});
  clock->advance(5);
  client->begin_sign_in(Lang::En);
  ASSERT_TRUE(reaches<state::Error>(*client));
  EXPECT_EQ(error_of(client->state()).message, "unknown signing key");
  EXPECT_EQ(provider.requests("/jwks").size(), 1u);
  // The gap required between key fetches thus lies above 5 and at most at about 11 seconds. It
  // keeps unknown key ids from causing a fetch each time.
  clock->advance(6);  // eleven seconds: fetched again
  client->begin_sign_in(Lang::En);
  // The fetched set still lacks the key, so the attempt ends in Error again; the second /jwks
  // request is what differs.
  ASSERT_TRUE(eventually([&] { return provider.requests("/jwks").size() == 2u && is<state::Error>(client->state()); }));
  provider.control({{"kid", "\"k1\""}});
  // An hour later the cached discovery document has expired, so this sign-in fetches it a second
  // time.
  clock->advance(3600);
  sign_in();
  EXPECT_EQ(provider.requests("/.well-known/openid-configuration").size(), 2u);
}

TEST_F(SignIn, AccessTokenLifetimes) {
  provider.control({{"expires_in", "0"}});
  sign_in();
  // access_token() only looks and does not refresh, so an expired token gives nothing.
  EXPECT_FALSE(client->access_token());
  EXPECT_EQ(client->ensure_access_token().error(), AuthError(AuthErrorCode::NotSignedIn));  // refreshed, still 0 s
  // One code exchange and one refresh; the reply with zero lifetime does not start a loop of
  // refreshes.
  EXPECT_EQ(provider.requests("/token").size(), 2u);
  provider.control({{"expires_in", "100000"}});
  // Callers at once cause one refresh; the others find the fresh token.
  std::vector<std::thread> callers;
  // Atomic because the four threads add to it at the same time.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { ok += client->ensure_access_token().has_value(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 4);
  // Two requests from before plus a single refresh for all four callers.
  EXPECT_EQ(provider.requests("/token").size(), 3u);
  // The provider promised 100000 seconds, but the client caps the lifetime at one day, 86400. At
  // 86399 the token still counts, and one second later it has expired.
  clock->advance(86399);
  EXPECT_TRUE(client->access_token());
  clock->advance(1);
  EXPECT_FALSE(client->access_token());
}

// The keyring fails: the session still works, the warning is up, and the
// refresh token is in no file.
TEST_F(SignIn, KeyringFailureKeepsTheTokenInMemoryOnly) {
  qv_auth_test::TempDir dir;
  // Every operation fails, as with a keyring service that is down.
  class Broken final : public TokenStore {
   public:
    std::expected<std::optional<std::string>, AuthError> load(const std::string&) override { return fail("read"); }
    std::expected<void, AuthError> save(const std::string&, const std::string&) override { return fail("write"); }
    std::expected<void, AuthError> delete_(const std::string&) override { return fail("delete"); }
    // Puts the operation into the message, for example "keyring read: down".
    std::unexpected<AuthError> fail(const char* op) {
      return std::unexpected(AuthError(AuthErrorCode::StorageUnavailable, std::string("keyring ") + op + ": down"));
    }
  };
  // The file store is a real one with a path in the temporary directory, so a token written to
  // disk would be found by the search below.
  auto fallback = std::make_shared<FallbackTokenStore>(std::make_shared<Broken>(),
                                                       std::make_shared<FileTokenStore>(dir.path / "auth-tokens.json"));
  int warnings = 0;
  fallback->on_primary_error([&](const AuthError&) { ++warnings; });
  auto c = make(fallback, browser);
  c.begin_sign_in(Lang::En);
  // As the application does: when a poll shows SignedIn, the warning is up.
  ASSERT_TRUE(eventually([&] {
    // poll() hands out changes, so Working and Waiting are used up here until SignedIn appears.
    auto s = c.poll();
    return s && is<state::SignedIn>(*s);
  }));
  EXPECT_EQ(c.storage_warning(), AuthErrorCode::StorageUnavailable);
  EXPECT_GE(warnings, 1);
  ASSERT_TRUE(c.refresh_now());  // with the token held in memory
  EXPECT_EQ(c.storage_warning(), AuthErrorCode::StorageUnavailable);
  const auto refreshes = provider.requests("/token");
  // The code exchange and the refresh. That the second carries a token shows that the client kept
  // it although saving failed.
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_TRUE(form_value(refreshes[1], "refresh_token").starts_with("rt-"));
  for (const auto& e : fs::recursive_directory_iterator(dir.path)) ADD_FAILURE() << "file written: " << e.path();
  // Nothing to restore at the next start: the user signs in again, as the
  // warning said.
  auto next = make(fallback, browser);
  // Even with the same store object there is nothing to restore: the token lived in the first
  // client, not in the store.
  EXPECT_TRUE(is<state::SignedOut>(next.restore_blocking()));
}

}  // namespace
