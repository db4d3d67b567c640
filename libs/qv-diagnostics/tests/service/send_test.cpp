/*
 * Checks how the HTTPS client sorts server replies into Accepted, Refused and Failed, and how the
 * parsers of Retry-After values and report addresses treat odd input. The post tests share the one
 * LocalServer of the process. The first path part after "/r/" selects the reply, and the number at
 * the end gives each URL a log entry of its own. A test must check ready() before it posts.
 */
#include "qv_diagnostics/service/send.hpp"

#include <gtest/gtest.h>

#include "local_server.hpp"
#include "qv_base/version.hpp"
#include "qv_diagnostics/service/service.hpp"

namespace qv_diagnostics::send {
namespace {

using testing::LocalServer;

// Two events: the "ok" row below expects this number back as accepted.
const std::string kBody = R"({"schema":1,"events":[{},{}]})";

TEST(Post, ReplyForms) {
  auto& srv = LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  const auto client = srv.client();

  struct Row {
    const char* replies;
    SendOutcome want;
  };
  // A reply body that cannot be read still counts as accepted, with zero counts. 400 and 413 are
  // refusals, while 5xx and an unfollowed redirect are failures that may be tried again. The
  // 100000 s delay comes through unshortened here; the sender thread is what limits it. A
  // Retry-After given as a date leaves no delay.
  const Row rows[] = {
      {"ok", Accepted{2, 0}},
      {"acc3", Accepted{3, 0}},
      {"junk", Accepted{0, 0}},
      {"400", Refused{400}},
      {"413", Refused{413}},
      {"500", Failed{"HTTP 500", std::nullopt}},
      {"503ra120", Failed{"HTTP 503", std::chrono::seconds(120)}},
      {"503ra100000", Failed{"HTTP 503", std::chrono::seconds(100000)}},
      {"503date", Failed{"HTTP 503", std::nullopt}},
      {"302", Failed{"HTTP 302", std::nullopt}},
  };
  for (const auto& r : rows) {
    const std::string url = srv.url(r.replies);
    const SendOutcome got = client->post(url, kBody);
    // Must stop the test on a mismatch: the std::get calls on r.want below throw if it holds
    // another alternative.
    ASSERT_EQ(got.index(), r.want.index()) << r.replies;
    if (auto* a = std::get_if<Accepted>(&got)) {
      EXPECT_EQ(a->accepted, std::get<Accepted>(r.want).accepted) << r.replies;
      EXPECT_EQ(a->duplicates, std::get<Accepted>(r.want).duplicates) << r.replies;
    } else if (auto* f = std::get_if<Failed>(&got)) {
      EXPECT_EQ(f->message, std::get<Failed>(r.want).message) << r.replies;
      EXPECT_EQ(f->retry_after, std::get<Failed>(r.want).retry_after) << r.replies;
    } else {
      EXPECT_EQ(std::get<Refused>(got).status, std::get<Refused>(r.want).status);
    }
    // One request each: the redirect was not followed.
    const auto reqs = srv.requests(url);
    // An assertion rather than an expectation, since reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u) << r.replies;
    EXPECT_EQ(reqs[0]["user_agent"], "Quorvex/" + std::string(qv_base::kVersion));
    EXPECT_EQ(reqs[0]["content_type"], "application/json");
    EXPECT_EQ(reqs[0]["accept"], "application/json");
  }
}

TEST(Post, UntrustedServerAndNoServer) {
  auto& srv = LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  // The system authorities do not know the test authority.
  const SendOutcome tls = Client().post(srv.url("ok"), kBody);
  ASSERT_TRUE(std::holds_alternative<Failed>(tls));
  EXPECT_FALSE(std::get<Failed>(tls).message.empty());
  EXPECT_FALSE(std::get<Failed>(tls).retry_after);
  // A connection that cannot be made and a scheme other than http(s) are reported as Failed too,
  // not thrown.
  const SendOutcome none = srv.client()->post("https://127.0.0.1:1/x", kBody);
  ASSERT_TRUE(std::holds_alternative<Failed>(none));
  const SendOutcome scheme = srv.client()->post("ftp://127.0.0.1/x", kBody);
  ASSERT_TRUE(std::holds_alternative<Failed>(scheme));
}

TEST(RetryAfter, Forms) {
  using std::chrono::seconds;
  // Only whole seconds count, with an optional plus sign and outer spaces. Exponents, negative
  // values, inner spaces, dates and numbers too large to hold give no value.
  const std::pair<const char*, std::optional<seconds>> rows[] = {
      {"120", seconds(120)},
      {" +120 ", seconds(120)},
      {"0", seconds(0)},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"12 0", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parse_retry_after(text), want) << text;
}

TEST(Endpoint, AllowedAddresses) {
  const std::pair<const char*, bool> rows[] = {
      {"https://diag.example.com/api", true},
      {" HTTPS://Example.COM ", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/x", false},
      {"http://127.0.0.2/x", false},
      {"ftp://example.com/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(endpoint_allowed(text), want) << text;
  // Both trailing slashes go before the fixed path is added, so no "//" remains in it.
  EXPECT_EQ(endpoint("https://a.example//"), "https://a.example/api/v1/diagnostics/reports");
}

}  // namespace
}  // namespace qv_diagnostics::send
