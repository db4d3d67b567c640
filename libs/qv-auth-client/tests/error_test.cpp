/*
 * Checks how error codes become text: the short name, the name with a detail, and the translation
 * key with its message in English and Italian. The main test walks all codes by number and
 * compares them with a list of names.
 */
#include <gtest/gtest.h>

#include "qv_auth_client/error.hpp"
#include "qv_i18n/i18n.hpp"

namespace {
using namespace qv_auth_client;

TEST(AuthError, DisplayForms) {
  EXPECT_EQ(AuthError(AuthErrorCode::Network).text(), "network");
  EXPECT_EQ(AuthError(AuthErrorCode::Network, "revoke: HTTP 503").text(), "network: revoke: HTTP 503");
  EXPECT_EQ(to_string(AuthErrorCode::StorageUnavailable), "storage-unavailable");
  EXPECT_EQ(i18n_key(AuthErrorCode::InvalidIssuer), "auth-error-invalid-issuer");
}

TEST(AuthError, EveryCodeHasItsMessageInBothLanguages) {
  (void)loader();
  // The names stand in the order of the enum, since the loop casts the index to a code. A new code
  // needs its name at the same position.
  const char* names[] = {"invalid-issuer",   "network",         "timeout",       "discovery-failed",
                         "listener-failed",  "callback-invalid", "access-denied", "server-rejected",
                         "invalid-grant",    "token-invalid",   "clock",         "cancelled",
                         "storage-unavailable", "not-signed-in", "internal"};
  ASSERT_EQ(std::size(names), kAuthErrorCodeCount);
  std::vector<std::string> english;
  for (size_t i = 0; i < kAuthErrorCodeCount; ++i) {
    const auto code = static_cast<AuthErrorCode>(i);
    EXPECT_EQ(to_string(code), names[i]);
    EXPECT_EQ(i18n_key(code), std::string("auth-error-") + names[i]);
    english.push_back(qv_i18n::tr(i18n_key(code)));
    // Getting the key itself back would mean that the message is missing.
    EXPECT_NE(english.back(), i18n_key(code));
  }
  // Index 12 is storage-unavailable in the list above.
  EXPECT_EQ(english[12], "Signed in, but the system keyring is not available: you will need to sign in again next time.");
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  for (size_t i = 0; i < kAuthErrorCodeCount; ++i) {
    const std::string it = qv_i18n::tr(i18n_key(static_cast<AuthErrorCode>(i)));
    EXPECT_NE(it, english[i]) << names[i];
    EXPECT_NE(it, i18n_key(static_cast<AuthErrorCode>(i)));
  }
  // The language is a global setting, so it is put back for the tests that run after this one.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
}

}  // namespace
