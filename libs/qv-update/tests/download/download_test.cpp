/*
 * Exercises both ways of fetching over HTTPS: small documents held in memory and release files
 * written to disk. A local server provides whole, damaged, slow and missing answers, and each
 * failure must come back as the right kind of error within a few seconds. Downloads go to a
 * partial file first and take their final name only when size and SHA-256 match. The tests
 * therefore also look at which files remain after success, failure and cancellation.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <random>
#include <sstream>

#include "qv_update/download/download.hpp"
#include "qv_base/version.hpp"
#include "qv_json/json.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace std::chrono_literals;
using download::Millis;
using Kind = UpdateError::Kind;
namespace fs = std::filesystem;

// One server for the whole suite: starting it makes a certificate authority.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::HttpsServer();
    // The fixed seed gives the same bytes on each run. At 300,000 bytes the file is large enough
    // for progress to be reported between start and end.
    std::mt19937 rng(7);
    std::string data(300'000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    test::write_file(server_->root() / "release.bin", data);
    test::write_file(server_->root() / "stable.json", R"({"version": "1.0.0"})");
  }
  static void TearDownTestSuite() { delete server_; }

  // Generous limits for the answers that come, one short limit for the
  // stall a case provokes: a loaded machine never trips the wrong one.
  static download::Transport with(std::optional<Millis> connect = Millis(5000), std::optional<Millis> head = Millis(5000),
                                  std::optional<Millis> read = Millis(5000), std::optional<Millis> total = Millis(10000)) {
    download::TransportOptions o;
    // A small document gets an overall limit, and a release file below gets limits on the wait for
    // the answer and for more data instead. A large file on a slow line may take long as long as
    // bytes keep coming.
    o.small = {total, connect, std::nullopt, std::nullopt};
    o.file = {std::nullopt, connect, head, read};
    return server_->transport(o);
  }

  test::TempDir dir_;
  static test::HttpsServer* server_;
};
test::HttpsServer* Download::server_ = nullptr;

using qv_update::test::kNoCancel;

TEST_F(Download, SmallDocuments) {
  const auto t = with();
  auto body = t.get_small(server_->url("/files/stable.json"));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(std::string(body->begin(), body->end()), R"({"version": "1.0.0"})");

  auto headers = t.get_small(server_->url("/headers"));
  // This route returns the request's own headers as JSON, which shows what the client really sent.
  ASSERT_TRUE(headers.has_value());
  auto h = qv_json::parse(std::string(headers->begin(), headers->end()));
  EXPECT_EQ((*h)["user-agent"], "Quorvex/" + std::string(qv_base::kVersion));
  EXPECT_EQ((*h)["cache-control"], "no-cache");

  // Exactly 256 × 1024 bytes, the largest answer accepted. One byte more, 262145, is refused in
  // the next test.
  EXPECT_EQ(t.get_small(server_->url("/big/262144"))->size(), 262144u);
  // A followed redirect stays on https.
  EXPECT_TRUE(t.get_small(server_->url("/redirect/files/stable.json")).has_value());
}

TEST_F(Download, SmallDocumentFailures) {
  const auto t = with();
  // Shortens the overall limit alone, so the slow answer can fail for no other reason. The
  // transport below does the same for the connection.
  const auto total = with(Millis(5000), std::nullopt, std::nullopt, Millis(700));
  const auto connect = with(Millis(300));
  struct Case {
    const char* what;
    std::string url;
    Kind kind;
    std::string detail_prefix;
    const download::Transport* transport;
  };
  const std::string missing = server_->url("/files/absent.json");
  const std::string big = server_->url("/big/262145");
  const std::string slow = server_->url("/trickle/100");
  // An answer that arrives but is unusable counts as Server, and no usable connection counts as
  // Offline. A redirect to plain http is not followed, so its own status 302 is reported. An empty
  // prefix matches any text, for cases where the wording is not fixed here.
  const Case cases[] = {
      {"404", missing, Kind::Server, missing + ": HTTP 404", &t},
      {"500", server_->url("/status/500"), Kind::Server, server_->url("/status/500") + ": HTTP 500", &t},
      {"over 256 KiB", big, Kind::Server, big + ": the answer is larger than 262144 bytes", &t},
      {"overall limit", slow, Kind::Server, slow + ": no complete answer within 700 ms", &total},
      {"silent server", server_->silent_url("/x"), Kind::Offline, "SSL connection timeout", &connect},
      {"closed port", "https://127.0.0.1:1/x", Kind::Offline, "", &t},
      {"redirect to http", server_->url("/redirect-http/files/stable.json"), Kind::Server,
       server_->url("/redirect-http/files/stable.json") + ": HTTP 302", &t},
      {"not a URL", "ht tp://x", Kind::Offline, "", &t},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = c.transport->get_small(c.url);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text();
    EXPECT_TRUE(r.error().detail.starts_with(c.detail_prefix)) << c.what << ": " << r.error().detail;
    // Stays below 5 s, the generous default of the connect limit, so a case that waited for the
    // wrong limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
  }
  // Without the test authority the server is not trusted.
  auto untrusted = download::Transport().get_small(server_->url("/files/stable.json"));
  // A certificate that cannot be verified means no connection, hence Offline and not Server.
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, Kind::Offline);
}

TEST_F(Download, ReleaseFileArrivesWhole) {
  const auto t = with();
  auto asset = server_->asset("release.bin");
  // An upper-case digest in the manifest must match as well.
  for (char& c : asset.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path dest = dir_ / "release.bin";
  // The leftover is longer than the release, 500,000 bytes against 300,000. Resuming it, appending
  // to it or failing to truncate it would spoil the result.
  test::write_file(download::part_path(dest), std::string(500'000, 'z'));  // left by an earlier run
  test::write_file(dest, "old");
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto r = t.download(asset, dest, [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); }, kNoCancel);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(test::read_file(dest), test::read_file(server_->root() / "release.bin"));
  EXPECT_FALSE(fs::exists(download::part_path(dest)));
  // At least three calls: the start at 0, one or more in between, and the end at the full size.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, asset.size));
  EXPECT_EQ(calls.back(), std::make_pair(asset.size, asset.size));
}

TEST_F(Download, DamagedStalledAndRefusedDownloads) {
  const auto t = with();
  const auto read = with(Millis(5000), Millis(5000), Millis(300));
  const auto head = with(Millis(5000), Millis(300));
  const auto connect = with(Millis(300));
  const auto good = server_->asset("release.bin");
  // Keeps the correct hash and size and changes the address alone, so a failure comes from how the
  // route answers.
  auto with_url = [&](const std::string& route) {
    auto a = good;
    a.url = server_->url(route);
    return a;
  };
  auto wrong_hash = good;
  // Changes one digit to another valid one, so the digest stays well-formed and just does not
  // match.
  wrong_hash.sha256[0] = wrong_hash.sha256[0] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    manifest::Asset asset;
    Kind kind;
    std::string detail;
    const download::Transport* transport = nullptr;
  };
  // The first three are complete transfers with wrong content and count as Damaged. The stalls
  // differ in where they happen, and the message names the limit that ended the wait. Rows without
  // a transport use the generous one.
  const Case cases[] = {
      {"one byte long", with_url("/long/release.bin"), Kind::Damaged, ""},
      {"one byte short", with_url("/short/release.bin"), Kind::Damaged, ""},
      {"another SHA-256", wrong_hash, Kind::Damaged, ""},
      {"404", with_url("/files/absent.bin"), Kind::Server, server_->url("/files/absent.bin") + ": HTTP 404"},
      {"stall in the body", with_url("/stall-body/release.bin"), Kind::Offline, "no data for 300 ms", &read},
      {"no answer", with_url("/stall-head"), Kind::Offline, "no answer within 300 ms of the request", &head},
      {"redirect to http", with_url("/redirect-http/files/release.bin"), Kind::Server,
       server_->url("/redirect-http/files/release.bin") + ": HTTP 302"},
      {"silent server", manifest::Asset{server_->silent_url("/x"), good.sha256, good.size}, Kind::Offline,
       "SSL connection timeout", &connect},
      {"http to another host", manifest::Asset{"http://example.com/release.bin", good.sha256, good.size}, Kind::Server,
       "URL \"http://example.com/release.bin\" is not https"},
  };
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto previous = spdlog::default_logger();
  // The download code writes to the default logger, so it is replaced for the loop to capture the
  // lines.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  for (const auto& c : cases) {
    const fs::path dest = dir_ / "out.bin";
    const auto start = std::chrono::steady_clock::now();
    auto r = (c.transport ? *c.transport : t).download(c.asset, dest, {}, kNoCancel);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text();
    EXPECT_TRUE(r.error().detail.starts_with(c.detail)) << c.what << ": " << r.error().detail;
    EXPECT_FALSE(fs::exists(dest)) << c.what;
    // Checked after each kind of failure. All cases share one target path, so a file left behind
    // would also show up in the next case.
    EXPECT_FALSE(fs::exists(download::part_path(dest))) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
  }
  // The sink refers to the local stream, so the earlier logger must be back before this test
  // returns.
  spdlog::set_default_logger(previous);
  // The short body is reported with what arrived; the long one is not.
  const std::string short_line = server_->url("/short/release.bin") + ": 299999 bytes, SHA-256 ";
  // One byte less than the 300,000 of the release, so the line reports what was received and not
  // what the manifest promised.
  EXPECT_NE(log.str().find(short_line), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("/long/release.bin"), std::string::npos) << log.str();
}

TEST_F(Download, CancelLeavesNoPartialFile) {
  const auto t = with();
  const auto asset = server_->asset("release.bin");
  const fs::path dest = dir_ / "release.bin";
  // Already set before the call. The progress callback still runs, which is how the test sees that
  // the partial file existed before it was removed.
  std::atomic<bool> cancel(true);
  bool part_seen = false;
  auto r = t.download(asset, dest, [&](uint64_t, uint64_t) { part_seen = fs::exists(download::part_path(dest)); }, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  EXPECT_TRUE(part_seen);  // the request was answered and the partial file made
  EXPECT_FALSE(fs::exists(download::part_path(dest)));

  // Cancelled from the progress callback half-way.
  cancel = false;
  // The flag becomes true once more than 100,000 of the 300,000 bytes have arrived. `last` must
  // stay below the full size, which shows that the flag is looked at during the transfer and not
  // just at its start.
  uint64_t last = 0;
  r = t.download(asset, dest, [&](uint64_t done, uint64_t total) {
        last = done;
        if (done > total / 3) cancel = true;
      }, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  EXPECT_LT(last, asset.size);
  EXPECT_FALSE(fs::exists(download::part_path(dest)));
  EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloadNames, PartPathAndHex) {
  // The suffix is added to the whole name and does not replace the extension, so `setup.exe` and
  // `setup.msi` could not share a partial file.
  EXPECT_EQ(download::part_path("/w/setup.exe"), fs::path("/w/setup.exe.part"));
  EXPECT_EQ(download::part_path("/w/"), fs::path("/w/.part"));
  const uint8_t b[] = {0, 15, 255};
  // Each byte gives two lower-case digits with a leading zero, so 15 becomes `0f`.
  EXPECT_EQ(download::hex(b), "000fff");
  EXPECT_EQ(download::hex({}), "");
}

}  // namespace
