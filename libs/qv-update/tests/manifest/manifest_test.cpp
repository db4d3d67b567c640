/*
 * Checks how an update manifest is accepted or refused, from the signature down to single fields.
 * The signed tests build a manifest text, sign it with a real minisign key pair and pass text,
 * signature and public key to Manifest::verified; the parse tests call Manifest::parse directly
 * and need no key. A refusal is told apart by its kind: NotGenuine for the signature, Server for a
 * public key or content that cannot be used. Log lines are captured where the error kind alone
 * does not show which check refused.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "qv_update/manifest/manifest.hpp"
#include "qv_update/manifest/minisign.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace qv_update::manifest;
using test::bytes_of;
using Kind = UpdateError::Kind;

// As long as a SHA-256 in hex, so that it passes the form check; no file is hashed here.
const std::string kRepeatedSha(64, 'a');

// Only the version varies, the tag stays v0.3.0. The fields "extra" and "note" are unknown ones
// that a reader has to skip without an error.
std::string manifest_text(const std::string& version = "0.3.0") {
  return R"({"version": ")" + version + R"(", "tag": "v0.3.0", "date": "2026-12-01", "extra": [1, 2],
    "assets": {"linux-standalone": {"url": "https://example.com/q/quorvex-0.3.0.tar.gz?x=1", "sha256": ")" +
         kRepeatedSha + R"(", "size": 12, "note": "skipped"}}})";
}

// Captures what the updater logs while it lives.
struct LogCapture {
  // The sink keeps a reference to this stream. The destructor body puts the old logger back before
  // the members are destroyed, so the default logger does not go on writing to a stream that is
  // gone.
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // Level, logger name, then text: the tests search for lines such as "warning
    // qv_update::manifest: ...".
    sink->set_pattern("%l %n: %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous); }
};

// Holds two key pairs for the whole suite, because making one starts the minisign program. Tests
// only read them. Deleting them at the end also removes their temporary folders.
class Signed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    other_ = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static test::MinisignKey* key_;
  static test::MinisignKey* other_;
};
test::MinisignKey* Signed::key_ = nullptr;
test::MinisignKey* Signed::other_ = nullptr;

TEST_F(Signed, PrehashedSignatureVerifies) {
  const std::string text = manifest_text();
  // Spaces before the key and a line end after it must not matter, as the key may come straight
  // from a file.
  auto m = Manifest::verified(bytes_of(text), key_->sign(text), "  " + key_->public_key() + "\n");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, "0.3.0");
  EXPECT_EQ(m->tag, "v0.3.0");
  // A field that the manifest does not have is read as an empty string, not as an error.
  EXPECT_EQ(m->notes_url, "");
  ASSERT_TRUE(m->asset("linux-standalone"));
  EXPECT_EQ(m->asset("linux-standalone")->size, 12u);
  // The file name comes from the URL path alone, so "?x=1" is not part of it.
  EXPECT_EQ(m->asset("linux-standalone")->file_name(), "quorvex-0.3.0.tar.gz");
  EXPECT_FALSE(m->asset("appimage"));
}

TEST_F(Signed, TamperingAndOtherSignaturesAreNotGenuine) {
  const std::string text = manifest_text();
  const std::string sig = key_->sign(text);
  std::string changed = text;
  // The first match is the version, which becomes 9.3.0. That is still good JSON and a good
  // version, so only the signature can refuse it.
  changed[changed.find("0.3.0")] = '9';  // one byte
  std::string edited_comment = sig;
  // The signature of the data itself still fits after this edit. What fails is the second
  // signature in the file, which covers the trusted comment.
  edited_comment.replace(edited_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string crlf = sig;
  // Each line end grows by one character, so the search goes on two places further; a step of one
  // would find the same line feed again and never end.
  for (size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.replace(p, 1, "\r\n");

  LogCapture log;
  struct Case {
    const char* what;
    std::string bytes;
    std::string signature;
    std::string key;
  };
  // Each row departs from a good case in one point. The legacy row is signed with the right key
  // over the right bytes and is refused for its format alone.
  const Case refused[] = {
      {"one byte changed", changed, sig, key_->public_key()},
      {"legacy signature", text, key_->sign(text, "legacy", true), key_->public_key()},
      {"another key", text, other_->sign(text), key_->public_key()},
      {"edited trusted comment", text, edited_comment, key_->public_key()},
      {"signature of another file", text, key_->sign(text + " "), key_->public_key()},
  };
  for (const auto& c : refused) {
    auto m = Manifest::verified(bytes_of(c.bytes), c.signature, c.key);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().kind, Kind::NotGenuine) << c.what;
  }
  // One capture holds the lines of all the rows, so the searches below do not depend on their
  // order.
  const std::string logged = log.out.str();
  EXPECT_NE(logged.find("warning qv_update::manifest: update signature refused: legacy signature"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("update signature refused: signed with key"), std::string::npos) << logged;
  EXPECT_NE(logged.find("update signature refused: the trusted comment signature does not verify"), std::string::npos);
  // Line ends written as CR LF still verify.
  EXPECT_TRUE(Manifest::verified(bytes_of(text), crlf, key_->public_key()).has_value());
}

TEST_F(Signed, UnreadableSignatureAndKey) {
  const std::string text = manifest_text();
  const std::string sig = key_->sign(text);
  LogCapture log;
  // No signature, no known form, a file cut in half, and one with all four lines but far too
  // little data in them. All count as not genuine, just like a wrong signature.
  for (const std::string& bad : {std::string(), std::string("hello"), sig.substr(0, sig.size() / 2),
                                std::string("untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n")}) {
    auto m = Manifest::verified(bytes_of(text), bad, key_->public_key());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, Kind::NotGenuine);
  }
  EXPECT_NE(log.out.str().find("update signature unreadable: "), std::string::npos);
  // Cutting four characters removes one whole base64 group, or 3 bytes: the rest still decodes but
  // is too short for a key. A bad key is reported as Server, since it says nothing about the
  // signature.
  for (const std::string& key : {std::string(), std::string("RWQ"), key_->public_key().substr(4)}) {
    auto m = Manifest::verified(bytes_of(text), sig, key);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, Kind::Server);
    EXPECT_TRUE(m.error().detail.starts_with("public key: ")) << m.error().detail;
  }
}

TEST_F(Signed, SignedButUnusableVersion) {
  const std::string text = manifest_text("latest");
  auto m = Manifest::verified(bytes_of(text), key_->sign(text), key_->public_key());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, Kind::Server);
  EXPECT_TRUE(m.error().detail.starts_with("version \"latest\": ")) << m.error().detail;
  EXPECT_TRUE(m.error().text().starts_with("unusable update information: version \"latest\": "));
}

TEST(ManifestParse, AssetChecks) {
  auto with = [](const std::string& asset) {
    return Manifest::parse(bytes_of(R"({"version": "1.0.0", "assets": {"windows-exe": )" + asset + "}}"));
  };
  // The size is put in without quotes, so the callers pass it as text but the JSON holds a number.
  auto asset = [](const std::string& url, const std::string& sha, const std::string& size) {
    return R"({"url": ")" + url + R"(", "sha256": ")" + sha + R"(", "size": )" + size + "}";
  };
  const std::string ok_url = "https://example.com/files/setup.exe?sig=1#top";
  // Upper case hex digits are accepted, and both the query and the fragment are cut from the file
  // name.
  auto good = with(asset(ok_url, std::string(64, 'F'), "5"));
  ASSERT_TRUE(good.has_value()) << good.error().text();
  EXPECT_EQ(good->asset("windows-exe")->file_name(), "setup.exe");

  struct Case {
    std::string asset;
    std::string detail;
  };
  // Each row has one fault, so the expected text does not depend on the order of the checks. The
  // names "." and ".." are refused because they stand for folders, even with a query behind them.
  const Case bad[] = {
      {asset(ok_url, kRepeatedSha, "0"), "asset windows-exe: size 0"},
      {asset(ok_url, std::string(63, 'a'), "1"), "asset windows-exe: sha256 \"" + std::string(63, 'a') + "\" is not 64 hex digits"},
      {asset(ok_url, std::string(63, 'a') + "g", "1"), "asset windows-exe: sha256 \"" + std::string(63, 'a') + "g\" is not 64 hex digits"},
      {asset("http://example.com/setup.exe", kRepeatedSha, "1"), "asset windows-exe: URL \"http://example.com/setup.exe\" is not https"},
      {asset("https://example.com/files/?a=b", kRepeatedSha, "1"), "asset windows-exe: no file name in https://example.com/files/?a=b"},
      {asset("https://example.com/files/..", kRepeatedSha, "1"), "asset windows-exe: no file name in https://example.com/files/.."},
      {asset("https://example.com/files/.?x", kRepeatedSha, "1"), "asset windows-exe: no file name in https://example.com/files/.?x"},
  };
  for (const auto& c : bad) {
    auto m = with(c.asset);
    ASSERT_FALSE(m.has_value()) << c.asset;
    EXPECT_EQ(m.error().kind, Kind::Server);
    EXPECT_EQ(m.error().detail, c.detail);
  }
}

TEST(ManifestParse, DocumentForm) {
  // A null inside an unknown field does no harm, while a null version or tag is refused below.
  auto m = Manifest::parse(bytes_of(R"({"version": "1.0.0", "other": {"x": null}})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->assets.empty());
  // Stored as received.
  EXPECT_EQ(Manifest::parse(bytes_of(R"({"version": " v1.0.0\n"})"))->version, " v1.0.0\n");
  // Missing, repeated, null and wrongly typed fields, trailing text, a wrong top level, and bytes
  // that are not UTF-8. Where the sha256 is "x", the prefix is still "update.json: " and not
  // "asset a: ", so the form is checked before the asset's values.
  for (const char* bad : {R"({"tag": "x"})", R"({"version": "1.0.0", "version": "1.0.1"})", R"({"version": null})",
                          R"({"version": "1.0.0", "tag": null})", R"({"version": 1})", R"({"version": "1.0.0"} x)",
                          R"(["1.0.0"])", R"({"version": "1.0.0", "assets": {"a": {"url": "https://h/a", "sha256": "x"}}})",
                          R"({"version": "1.0.0", "assets": {"a": {"url": "https://h/a", "sha256": "x", "size": -1}}})",
                          "", "\xff"}) {
    auto r = Manifest::parse(bytes_of(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, Kind::Server);
    EXPECT_TRUE(r.error().detail.starts_with("update.json: ")) << r.error().detail;
  }
}

TEST(Minisign, Base64RoundTripAndStrictness) {
  // Lengths 0 to 6 go through each padding case twice or more: "f" needs two signs, "fo" one and
  // "foo" none.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
    EXPECT_EQ(minisign::base64_decode(minisign::base64_encode(s)), s);
  EXPECT_EQ(minisign::base64_encode("foobar"), "Zm9vYmFy");
  // Missing, short and excess padding, a foreign character, padding at the front, and data after
  // padding. A lenient decoder would let some of these through.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!mFy", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(minisign::base64_decode(bad).has_value()) << bad;
}

}  // namespace
