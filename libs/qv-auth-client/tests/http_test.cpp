/*
 * Checks the HTTP layer on its own, mostly against the fake provider's special paths, which echo a
 * request or return a chosen status or body. A reply with any status is a result, while a failed
 * connection, a timeout, an oversized body or invalid UTF-8 is an error. The last tests use a
 * silent local listener and hand-made replies.
 */
#include <gtest/gtest.h>

#include "qv_auth_client/callback.hpp"
#include "qv_auth_client/http.hpp"
#include "qv_base/version.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
using namespace std::chrono_literals;

class HttpAgent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(provider.up()) << "the fake provider did not start"; }
  qv_auth_test::FakeProvider provider;
  // Declared after the provider because it is built from the provider's options, and members are
  // initialised in order of declaration.
  Http http{provider.http_options};
  std::string url(const std::string& path) const { return provider.issuer + path; }
};

TEST_F(HttpAgent, HeadersAndFormBody) {
  auto r = http.get(url("/_echo"), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  auto h = qv_json::parse(r->body).value()["headers"];
  EXPECT_EQ(h["user-agent"], "Quorvex/" + std::string(qv_base::kVersion));
  EXPECT_EQ(h["accept"], "application/json");
  EXPECT_FALSE(h.contains("authorization"));
  // The second argument is the bearer token; with nullopt, as above, no authorization header is
  // sent.
  r = http.get(url("/_echo"), "tok");
  EXPECT_EQ(qv_json::parse(r->body).value()["headers"]["authorization"], "Bearer tok");
  // Form encoding turns a space into +, escapes & and = inside a value, and writes é as its two
  // UTF-8 bytes, C3 and A9.
  r = http.post_form(url("/_echo"), {{"grant_type", "refresh_token"}, {"a b", "x&y=z é"}});
  ASSERT_TRUE(r);
  auto e = qv_json::parse(r->body).value();
  EXPECT_EQ(e["body"], "grant_type=refresh_token&a+b=x%26y%3Dz+%C3%A9");
  EXPECT_EQ(e["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_FALSE(e["headers"].contains("authorization"));
}

TEST_F(HttpAgent, StatusesAreRepliesAndRedirectsAreNotFollowed) {
  for (int code : {404, 500, 429}) {
    auto r = http.get(url("/_status?code=" + std::to_string(code)), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, code);
    EXPECT_EQ(r->body, "nope");
  }
  auto r = http.get(url("/_redirect"), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // The redirect is returned as it is; a zero count shows that no second request reached the echo
  // path.
  EXPECT_EQ(provider.requests("/_echo").size(), 0u);
}

TEST_F(HttpAgent, BodyCapAndUtf8) {
  // The cap is 1 MiB, 1024 * 1024 = 1048576 bytes, and that size still passes. One byte more fails
  // the whole request instead of cutting the body.
  auto r = http.get(url("/_big?n=1048576"), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body.size(), 1048576u);
  r = http.get(url("/_big?n=1048577"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AuthErrorCode::Network);
  // The bytes are 61 FF 62, and FF cannot occur in UTF-8.
  r = http.get(url("/_bytes?hex=61ff62"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AuthErrorCode::Network);
}

TEST_F(HttpAgent, PeerIsAlwaysVerified) {
  // Without the test CA the provider's certificate is refused.
  Http plain;
  auto r = plain.get(url("/_echo"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AuthErrorCode::Network);
  // The certificate is for 127.0.0.1, not for localhost.
  r = http.get("https://localhost:" + std::to_string(provider.port) + "/_echo", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AuthErrorCode::Network);
  // The TLS handshake fails before a request is sent, so the provider logs nothing.
  EXPECT_EQ(provider.requests("/_echo").size(), 0u);
}

TEST(HttpTimeout, SilentServerAndClosedPort) {
  auto l = Listener::open_loopback();  // accepts into its backlog, never answers
  ASSERT_TRUE(l);
  HttpOptions o;
  o.total_timeout = 700ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = Http(o).get("http://127.0.0.1:" + std::to_string(l->port()) + "/", std::nullopt);
  EXPECT_EQ(r.error(), AuthError(AuthErrorCode::Timeout, "request timed out"));
  // A wide limit that leaves room for a slow machine and still shows that the 700 ms timeout was
  // applied.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The port is read before close(), because the next request has to go to the same, now closed,
  // port.
  const uint16_t port = l->port();
  l->close();
  r = Http(o).get("http://127.0.0.1:" + std::to_string(port) + "/", std::nullopt);
  ASSERT_FALSE(r);
  // A refused connection is Network and not Timeout, as the answer comes at once.
  EXPECT_EQ(r.error().code, AuthErrorCode::Network);
  EXPECT_FALSE(r.error().message.empty());
}

TEST(HttpReply, JsonAndOAuthError) {
  Reply bad{"[]", 200};
  auto t = bad.json<TokenResponse>();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, AuthErrorCode::ServerRejected);
  EXPECT_TRUE(t.error().message.starts_with("bad JSON (HTTP 200): ")) << t.error().message;
  EXPECT_EQ(Reply({R"({"error":"invalid_grant","error_description":"x"})", 400}).oauth_error(), "invalid_grant");
  // In order: not JSON, an array, an error that is no string, and no error member. Each gives
  // nullopt instead of a failure, so callers can ask about any body.
  for (const char* body : {"invalid_grant", R"(["invalid_grant"])", R"({"error":5})", R"({"e":"x"})"})
    EXPECT_EQ(Reply({body, 400}).oauth_error(), std::nullopt) << body;
}

}  // namespace
