/*
 * Checks the PKCE building blocks: base64url text, the S256 challenge derived from a verifier,
 * random tokens and the comparison of secrets. The published example fixes encoder and hash
 * together, and generated pairs are then checked against that same hash function.
 */
#include <gtest/gtest.h>

#include <set>

#include "qv_auth_client/pkce.hpp"

namespace {
using namespace qv_auth_client;

TEST(Pkce, Rfc7636AppendixB) {
  // The verifier comes from the octets of appendix B.
  const uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,  125, 216, 173, 187, 186,
                            22,  212, 37,  77,  105, 214, 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = base64url_encode(std::span<const uint8_t>(octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(challenge_s256(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTokensAndRedactedDebug) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto t = random_token(32);
    ASSERT_TRUE(t);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(t->size(), 43u);
    EXPECT_EQ(t->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 16u);
  auto p = Pkce::generate();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->challenge, challenge_s256(p->verifier));
  // The verifier must stay out of debug text, while the challenge, which is sent in the URL
  // anyway, may appear.
  EXPECT_EQ(p->debug().find(p->verifier), std::string::npos);
  EXPECT_NE(p->debug().find("<redacted>"), std::string::npos);
  EXPECT_NE(p->debug().find(p->challenge), std::string::npos);
}

TEST(Pkce, ConstantTimeEquality) {
  EXPECT_TRUE(ct_eq("", ""));
  EXPECT_TRUE(ct_eq("abc", "abc"));
  EXPECT_FALSE(ct_eq("abc", "abcd"));
  EXPECT_FALSE(ct_eq("abc", "abd"));
}

TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(base64url_decode("AQID"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(base64url_decode("_-8"), (std::vector<uint8_t>{0xff, 0xef}));
  EXPECT_EQ(base64url_decode(""), std::vector<uint8_t>{});
  // "AB" carries 12 bits for one byte, and its 4 spare bits are not zero; "AQ" has them zero and
  // passes. Refusing the former leaves one spelling for each byte string.
  for (const char* bad : {"AQ==", "AQI=", "A", "AQ+D", "AQ/D", "AQ D", "AB", "AQJ"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;  // padding, alphabet, length, trailing bits
  EXPECT_TRUE(base64url_decode("AQ"));
}

}  // namespace
