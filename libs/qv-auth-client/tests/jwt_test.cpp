/*
 * Checks ID token verification against tokens that a Python script makes with PyJWT. The script
 * prints one JSON document with issuer, audience, time and cases, and each case brings its token,
 * key set, nonce and expected result. The other tests cover reading key sets and the small helpers
 * for token parts and claims.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "qv_auth_client/jwt.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
using namespace qv_auth_client::jwt;

// Returns what the command writes to standard output. The exit status is not looked at, so a
// command that fails shows up as text that does not parse as JSON.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Tokens made by PyJWT with the edges of every check; each case names the
// outcome the verifier must reach.
TEST(IdToken, PyJwtCases) {
  const std::string text =
      run_capture(std::string(QV_PYTHON3) + " " + (qv_auth_test::data_dir() / "make_tokens.py").string());
  auto doc = qv_json::parse(text);
  ASSERT_TRUE(doc) << "the token maker did not run: " << text.substr(0, 200);
  ExpectedClaims ex;
  ex.issuer = (*doc)["issuer"];
  ex.audience = (*doc)["audience"];
  // The time comes from the script as well, so tokens and checks share one moment however long the
  // run takes.
  ex.now = (*doc)["now"];
  ex.leeway = 300;
  size_t n = 0;
  for (const auto& c : (*doc)["cases"]) {
    const std::string name = c["name"];
    auto keys = qv_json::read<Jwks>(c["jwks"]);
    ASSERT_TRUE(keys) << name;
    // A copy for each case, so that one case's nonce does not carry over to the next.
    ExpectedClaims e = ex;
    e.nonce = c["nonce"].is_null() ? std::nullopt : std::optional<std::string>(c["nonce"].get<std::string>());
    auto r = verify_id_token(c["token"].get<std::string>(), *keys, e);
    const std::string got = r ? "ok" : std::string(to_string(r.error()));
    EXPECT_EQ(got, c["expect"].get<std::string>()) << name;
    if (r) {
      EXPECT_EQ(r->sub, "user-1") << name;
    }
    ++n;
  }
  // Without this a script that printed few or no cases would let the test pass.
  EXPECT_GE(n, 40u);
}

TEST(IdToken, KeySetReadingRules) {
  // kid and use may be null, which reads as absent; a missing crv reads as an empty string, and
  // unknown members are ignored.
  auto ok = qv_json::from_text<Jwks>(R"({"keys":[{"kty":"OKP","kid":null,"use":null,"n":1}],"x":2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->keys[0].crv, "");
  EXPECT_FALSE(ok->keys[0].kid);
  // In order: no keys, no kty, a kid of the wrong type, a null crv and a duplicate member.
  for (const char* bad : {R"({})", R"({"keys":[{"crv":"Ed25519"}]})", R"({"keys":[{"kty":"OKP","kid":5}]})",
                          R"({"keys":[{"kty":"OKP","crv":null}]})", R"({"keys":[{"kty":"OKP","kty":"OKP"}]})"})
    EXPECT_FALSE(qv_json::from_text<Jwks>(bad)) << bad;
}

TEST(IdToken, FormAndClaimHelpers) {
  EXPECT_EQ(split("a.b").error(), JwtError::Malformed);
  EXPECT_EQ(split(".b.c").error(), JwtError::Malformed);
  // The signature part may be empty at this stage; the number of parts and a non-empty header are
  // what split() is shown to insist on.
  EXPECT_TRUE(split("a.b."));
  EXPECT_EQ(peek_kid("e30.e30.").value(), std::nullopt);  // {} header
  EXPECT_EQ(peek_kid("eyJraWQiOiJrMSJ9.e30.").value(), std::optional<std::string>("k1"));
  EXPECT_EQ(peek_kid("!!.e30.").error(), JwtError::Malformed);
  // num() takes numbers from zero up, and -0.0 counts as zero. A negative number, a number in a
  // string, null and a null pointer give no value.
  const auto v = qv_json::parse(R"([1.5, -0.0, -1, "2", null])").value();
  EXPECT_EQ(num(&v[0]), 1.5);
  EXPECT_EQ(num(&v[1]), 0.0);
  EXPECT_FALSE(num(&v[2]) || num(&v[3]) || num(&v[4]) || num(nullptr));
  // exp converts by truncation and is capped at the largest 64-bit value.
  ExpectedClaims e{"i", "a", std::nullopt, 10, 0};
  auto c = check_claims(qv_json::parse(R"({"iss":"i","aud":"a","sub":"s","exp":99.9})").value(), e);
  ASSERT_TRUE(c);
  // 99.9 is cut to 99, not rounded to 100.
  EXPECT_EQ(c->exp, 99u);
  c = check_claims(qv_json::parse(R"({"iss":"i","aud":"a","sub":"s","exp":1e30})").value(), e);
  EXPECT_EQ(c->exp, std::numeric_limits<uint64_t>::max());
}

}  // namespace
