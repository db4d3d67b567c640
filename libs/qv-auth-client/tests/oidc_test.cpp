/*
 * Pins down the text-level rules of sign-in by calling the parsers and URL builders directly, with
 * no server or client running. An issuer is first brought to canonical form, a discovery document
 * is then judged against that form, and its authorization endpoint is what the authorize URL is
 * built on. The tables hold exact error texts as well as codes, so a reworded message fails here.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "qv_auth_client/oidc.hpp"
#include "qv_auth_client/url.hpp"

namespace {
using namespace qv_auth_client;

struct IssuerCase {
  const char* in;
  const char* out;  // canonical text, or the failure message
  bool ok;
};

TEST(Issuer, NormalisationTable) {
  const IssuerCase cases[] = {
      {"  HTTPS://ID.Example.COM:443/ ", "https://id.example.com", true},
      {"https://id.example.com", "https://id.example.com", true},
      {"\xe2\x80\x83https://id.example.com///", "https://id.example.com", true},
      {"https://id.example.com/realm//", "https://id.example.com/realm", true},
      {"https://id.example.com:8443/a/", "https://id.example.com:8443/a", true},
      {"https://b\xc3\xbc\x63her.example/", "https://xn--bcher-kva.example", true},
      {"https://id.example.com/a%2fb", "https://id.example.com/a%2fb", true},
      {"https://id.example.com/a b", "https://id.example.com/a%20b", true},
      {"https://id.example.com/x/../y", "https://id.example.com/y", true},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", true},
      {"http://localhost:8080/", "http://localhost:8080", true},
      {"http://[::1]:5000", "http://[::1]:5000", true},
      {"http://[0:0::1]", "http://[::1]", true},
      {"http://127.1/", "http://127.0.0.1", true},
      {"https://id.example.com?", "query or fragment", false},
      {"https://id.example.com#", "query or fragment", false},
      {"https://id.example.com/?a=b", "query or fragment", false},
      {"mailto:someone", "query or fragment", false},
      {"id.example.com", "not a URL", false},
      {"", "not a URL", false},
      {"https://", "not a URL", false},
      {"https://exa mple.com", "not a URL", false},
      {"https://id.example.com:99999", "not a URL", false},
      {"file:///etc", "no host", false},
      {"http://id.example.com", "plain http is only allowed on loopback", false},
      {"http://127.0.0.2:9", "plain http is only allowed on loopback", false},
      {"ftp://id.example.com", "plain http is only allowed on loopback", false},
      {"foo://id.example.com", "plain http is only allowed on loopback", false},
  };
  for (const auto& c : cases) {
    auto r = normalize_issuer(c.in);
    if (c.ok) {
      // ASSERT rather than EXPECT, since reading *r or r.error() in the next line is valid only in
      // the matching state.
      ASSERT_TRUE(r) << c.in << " -> " << r.error().text();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in << " -> " << *r;
      EXPECT_EQ(r.error(), AuthError(AuthErrorCode::InvalidIssuer, c.out)) << c.in;
    }
  }
}

TEST(Issuer, Loopback) {
  for (const char* h : {"127.0.0.1", "localhost", "::1", "[::1]"}) EXPECT_TRUE(is_loopback(h)) << h;
  for (const char* h : {"127.0.0.2", "LOCALHOST", "0:0::1", "127.0.0.1.", ""}) EXPECT_FALSE(is_loopback(h)) << h;
}

// Arguments are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
// The extra member shows that unknown fields are ignored.
std::string doc(const std::string& issuer, const std::string& token = "https://id.example.com/token",
                const std::string& auth = "https://id.example.com/auth", bool with_revocation = true) {
  std::string s = R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + auth + R"(","token_endpoint":")" +
                  token + R"(","jwks_uri":"https://id.example.com/jwks","extra":[1]})";
  // size() - 1 is the position of the closing brace, so the field lands inside the object.
  if (with_revocation) s.insert(s.size() - 1, R"(,"revocation_endpoint":"https://id.example.com/revoke")");
  return s;
}

// The issuer is compared as text apart from trailing slashes, so an upper-case host or an explicit
// :443 is a mismatch. Endpoints are compared by origin instead: :443 equals the default port and a
// query is allowed, but another scheme, subdomain or port is foreign. The row with two bad
// endpoints expects the message of the one that is no URL. The duplicate and wrong-type rows also
// lack other fields, and expect the more specific error.
TEST(Discovery, ParseTable) {
  const std::string iss = "https://id.example.com";
  struct Case {
    std::string body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {doc(iss), nullptr},
      {doc(iss + "//"), nullptr},
      {doc("https://ID.example.com"), "issuer mismatch"},
      {doc("https://id.example.com:443"), "issuer mismatch"},
      {doc(iss, "https://id.example.com:443/token"), nullptr},
      {doc(iss, "https://id.example.com/t?x=1"), nullptr},
      {doc(iss, "https://sub.id.example.com/token"), "endpoint on a foreign origin"},
      {doc(iss, "http://id.example.com/token"), "endpoint on a foreign origin"},
      {doc(iss, "https://id.example.com:8443/token"), "endpoint on a foreign origin"},
      {doc(iss, "https://other.example/token", "not a url"), "endpoint is not a URL"},
      {doc(iss, "https://id.example.com/token", "https://id.example.com/auth", false),
       "bad discovery document: missing field `revocation_endpoint`"},
      {R"({"issuer":"a","issuer":"b"})", "bad discovery document: duplicate field `issuer`"},
      {R"({"issuer":5})", "bad discovery document: invalid type: integer `5`, expected a string"},
      {"[]", "bad discovery document: invalid type: sequence, expected struct Discovery"},
      {doc(iss) + " x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Discovery::parse(c.body, iss);
    // The row with trailing text has no expected message but must still fail. Its body is the only
    // one ending in x, which sends it to the last branch, where just the code is checked.
    if (!c.error && c.body.back() != 'x') {
      ASSERT_TRUE(r) << c.body << " -> " << r.error().text();
      EXPECT_EQ(r->jwks_uri, "https://id.example.com/jwks");
    } else if (c.error) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), AuthError(AuthErrorCode::DiscoveryFailed, c.error)) << c.body;
    } else {
      ASSERT_FALSE(r);  // trailing text after the document
      EXPECT_EQ(r.error().code, AuthErrorCode::DiscoveryFailed);
    }
  }
  // The document's own issuer text is kept as it was written.
  EXPECT_EQ(Discovery::parse(doc(iss + "/"), iss)->issuer, iss + "/");
}

TEST(TokenResponse, ReadsOptionalMembersAndHidesTokens) {
  auto t = qv_json::from_text<TokenResponse>(R"({"access_token":"A","refresh_token":null,"scope":"x"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "A");
  // An explicit null (refresh_token) reads the same as a missing member.
  EXPECT_FALSE(t->expires_in || t->refresh_token || t->id_token);
  // access_token is the one member that must be there; a negative lifetime is refused rather than
  // wrapped to a huge one.
  EXPECT_FALSE(qv_json::from_text<TokenResponse>(R"({"expires_in":5})"));
  EXPECT_FALSE(qv_json::from_text<TokenResponse>(R"({"access_token":"A","expires_in":-1})"));
  TokenResponse full{"secret-at", 60, "secret-rt", "secret-id"};
  // The two dots stand for the hidden tokens, so a logged response shows its lifetime and none of
  // the three secrets.
  EXPECT_EQ(full.debug(), "TokenResponse { expires_in: Some(60), .. }");
}

// An endpoint's own query is kept byte for byte and joined with &, and a fragment moves behind the
// added parameters, because text after # would not be sent to the server.
TEST(AuthorizeUrl, ParametersInOrderAndEncoded) {
  const std::string tail =
      "client_id=quorvex-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A53124%2Fcallback&response_type=code"
      "&scope=openid+profile+email+offline_access&state=S&nonce=N&code_challenge=C&code_challenge_method=S256"
      "&ui_locales=it";
  const auto go = [](const char* ep) {
    return authorize_url(ep, "quorvex-desktop", redirect_uri(53124), "openid profile email offline_access", "S", "N",
                         "C", Lang::It);
  };
  EXPECT_EQ(*go("https://id.example.com/auth"), "https://id.example.com/auth?" + tail);
  EXPECT_EQ(*go("https://id.example.com/auth?tenant=a%20b"), "https://id.example.com/auth?tenant=a%20b&" + tail);
  EXPECT_EQ(*go("https://id.example.com/auth#f"), "https://id.example.com/auth?" + tail + "#f");
  EXPECT_EQ(go("no url").error(), AuthError(AuthErrorCode::DiscoveryFailed, "authorization endpoint"));
  EXPECT_EQ(redirect_uri(1), "http://127.0.0.1:1/callback");
  EXPECT_EQ(redirect_uri(65535), "http://127.0.0.1:65535/callback");
  // Form encoding, not general URL encoding: a space becomes +, the tilde is escaped, and é gives
  // two escapes, one for each UTF-8 byte.
  EXPECT_EQ(form_encode("a b*-._~/é"), "a+b*-._%7E%2F%C3%A9");
}

// The part before the first - or _ must be exactly "it" in either case. A prefix match would
// wrongly take "ita", and "-it" has an empty first part; whatever does not match falls back to
// English.
TEST(AuthLang, FromTag) {
  for (const char* t : {"it", "IT", "it-IT", "it_CH"}) EXPECT_EQ(lang_from_tag(t), Lang::It) << t;
  for (const char* t : {"ita", "en", "i", "", "-it"}) EXPECT_EQ(lang_from_tag(t), Lang::En) << t;
}

TEST(FormDecode, PlusPercentAndBadUtf8) {
  auto p = form_decode("a=1+2&&b=%41%zz&c&d=%ff");
  // The empty piece between the two & is dropped, which leaves a, b, c and d. The assertion also
  // guards the indexing below.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  // %41 decodes to A, while %zz is no valid escape and stays as text.
  EXPECT_EQ(p[1].second, "A%zz");
  EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"c", ""}));
  // A lone 0xff byte is not UTF-8, so it is replaced by U+FFFD instead of failing the whole form.
  EXPECT_EQ(p[3].second, "\xef\xbf\xbd");
}

}  // namespace
