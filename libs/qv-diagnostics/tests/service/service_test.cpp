/*
 * Exercises the diagnostics service from consent to sending: what it records, cleans, limits and
 * stores on disk, and when its sender thread makes a request. Events go through record() into a
 * queue folder, from which flush() or the thread builds batches for the local HTTPS server. Each
 * test has its own temporary folder, and time comes mostly from a fake clock, so waits of hours
 * can be checked to the second. Making a second service on the same folder stands for the next run
 * of the program. The server and the current language are shared by the tests, so a test that
 * switches the language switches it back.
 */
#include "qv_diagnostics/service/service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../spawn.hpp"
#include "../temp_dir.hpp"
#include "fake_clock.hpp"
#include "local_server.hpp"
#include "qv_diagnostics/queue/queue.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics::service {
namespace {

using event::Kind;
using event::NewEvent;
using event::Source;
using testing::FakeClock;
using testing::TempDir;
using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts regular files only, at any depth. A missing folder counts as 0; without the check the
// iterator would throw.
size_t files_below(const std::filesystem::path& p) {
  if (!std::filesystem::exists(p)) return 0;
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p)) n += e.is_regular_file();
  return n;
}

// Services made from one fixture share its folder and its clock, so a later make() sees what an
// earlier service left on disk.
struct Fixture {
  TempDir tmp;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

  // The home folder and user name given to the sanitizer are made up, so the cleaning tests do not
  // depend on the account that runs them.
  Config config(std::string endpoint = "https://diag.example/api/v1/diagnostics/reports") {
    settings::Paths paths{tmp / "config", tmp / "data"};
    Config c{paths.diagnostics(),
             paths.logs(),
             std::move(endpoint),
             event::AppInfo{"1.0", std::nullopt, "dev"},
             event::Platform{"TestOS", "x86_64", "en", std::nullopt, std::nullopt, std::nullopt},
             sanitize::Sanitizer(std::string_view("/home/alice"), std::string_view("alice"))};
    c.clock = clock;
    return c;
  }
  // No consent value means the user was never asked; tests pass it as nullopt, apart from an
  // explicit false.
  Diagnostics make(std::optional<bool> consent, std::optional<std::string> id = std::nullopt) {
    return Diagnostics::make(config(), settings::Consent{consent, std::move(id)});
  }
  std::filesystem::path data() const { return tmp / "data"; }
};

// The code is the same for each call unless given, so tests that need distinct events vary the
// message.
NewEvent error(std::string message, std::string code = "x.y") {
  return NewEvent::make(Kind::Error, Source::App, code, std::move(message));
}

TEST(Service, ConsentOffWritesNothing) {
  // Never asked and refused must behave alike. The crash file is planted first so that
  // pick_up_crashes() has something it must leave alone.
  for (std::optional<bool> consent : {std::optional<bool>(), std::optional<bool>(false)}) {
    Fixture f;
    std::filesystem::create_directories(f.data() / "logs");
    std::ofstream(f.data() / "logs" / "crash-1.log") << "Quorvex 1 crashed\nthread: main\nboom\n";
    Diagnostics d = f.make(consent, "stored-id");
    EXPECT_FALSE(d.enabled());
    EXPECT_FALSE(d.install_id());
    EXPECT_FALSE(d.record(error("boom")));
    d.push_log_line("a line");
    d.launched();
    d.redact("PATIENT-1");
    EXPECT_EQ(d.pick_up_crashes(), 0u);
    EXPECT_EQ(qv_json::dump(d.preview()), R"({"enabled":false,"pending":0,"report":null})");
    // With consent off, flush() gives an error instead of an empty report.
    EXPECT_EQ(d.flush().error(), "diagnostics are off: nothing is collected or sent");
    // Only the crash file written for the test: no queue, marker or redact file.
    EXPECT_EQ(files_below(f.data()), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.data() / "diagnostics"));
  }
}

TEST(Service, ConsentOnMakesIdAndMarker) {
  Fixture f;
  // A stored id of blanks counts as none, so a new one of 36 characters is made; a real stored id
  // is kept as it is.
  Diagnostics d = f.make(true, "  ");
  ASSERT_TRUE(d.install_id());
  EXPECT_EQ(d.install_id()->size(), 36u);
  // The marker holds the moment consent took effect. Crash files older than it are not reported.
  EXPECT_EQ(read_since(f.data() / "diagnostics"), f.clock->unix_now());
  EXPECT_EQ(f.make(true, "kept").install_id(), "kept");
}

TEST(Service, FieldLimits) {
  Fixture f;
  Diagnostics d = f.make(true);
  // One byte over the limit of 2000. The cut keeps 1997 bytes, because the ellipsis takes 3 bytes
  // in UTF-8: 1997 + 3 = 2000.
  ASSERT_TRUE(d.record(error(std::string(2001, 'a'))));
  // 'é' across byte 1997: the cut moves back to its start.
  ASSERT_TRUE(d.record(error(std::string(1996, 'b') + "\xC3\xA9" + std::string(10, 'b'))));
  NewEvent big = error("ctx");
  // A single long string inside the context is shortened to 2000 bytes and the context is kept.
  big.context = qv_json::Value{{"s", std::string(3000, 'c')}};
  ASSERT_TRUE(d.record(std::move(big)));
  NewEvent huge = error("huge");
  // Each string is within its own limit, but together they pass 6000 bytes. The whole context is
  // then dropped, while the event itself is still recorded.
  huge.context = qv_json::Value{{"a", std::string(2000, 'c')}, {"b", std::string(2000, 'c')},
                                {"c", std::string(2000, 'c')}};
  ASSERT_TRUE(d.record(std::move(huge)));
  NewEvent blank = error("blank");
  // A tail of white space only is stored as no tail.
  blank.log_tail = " \n ";
  ASSERT_TRUE(d.record(std::move(blank)));

  const auto q = d.queued();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].message.size(), 2000u);
  EXPECT_EQ(q[0].message, std::string(1997, 'a') + "\u2026");
  // The two bytes of 'é' stand at 1996 and 1997, so keeping 1997 bytes would split it. The result
  // is 1996 + 3 = 1999 bytes, one below the limit.
  EXPECT_EQ(q[1].message, std::string(1996, 'b') + "\u2026");
  EXPECT_EQ((*q[2].context)["s"].get<std::string>().size(), 2000u);
  EXPECT_FALSE(q[3].context);
  EXPECT_FALSE(q[4].log_tail);
  EXPECT_FALSE(q[0].log_tail);  // the ring was empty
  EXPECT_EQ(q[0].at, "2026-01-01T00:00:00Z");
}

TEST(Service, CleansAndAttachesTheTail) {
  Fixture f;
  Diagnostics d = f.make(true);
  for (int i = 0; i < 60; ++i) d.push_log_line("line " + std::to_string(i) + " by alice");
  d.push_log_line(std::string(1500, 'x'));
  // The code is brought to lower case with a hyphen for the space and no "!". The whole project
  // path is replaced, not just the home folder in it.
  NewEvent e = NewEvent::make(Kind::Error, Source::Save, "Save Failed!", "cannot write /home/alice/p/x.qvprj");
  e.command = "project.save";
  ASSERT_TRUE(d.record(std::move(e)));
  ASSERT_TRUE(d.record(NewEvent::make(Kind::Warning, Source::App, "w", "warned")));
  const auto q = d.queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].code, "save-failed");
  EXPECT_EQ(q[0].message, "cannot write <project>");
  ASSERT_TRUE(q[0].log_tail);
  const std::string& tail = *q[0].log_tail;
  EXPECT_TRUE(tail.starts_with("line 11 by <user>\n")) << tail.substr(0, 40);
  // A log line is limited to 1000 bytes: 997 kept and 3 for the ellipsis.
  EXPECT_TRUE(tail.ends_with(std::string(997, 'x') + "\u2026"));
  EXPECT_FALSE(q[1].log_tail);  // warnings get no tail
}

TEST(Service, RepetitionLimits) {
  Fixture f;
  Diagnostics d = f.make(true);
  // The same warning every second for two minutes: at 0 s and at 60 s.
  size_t queued = 0;
  // The last call is at 119 s, so a third event, due at 120 s, is never reached.
  for (int s = 0; s < 120; ++s) {
    queued += d.record(NewEvent::make(Kind::Warning, Source::App, "w", "again"));
    f.clock->advance(1s);
  }
  EXPECT_EQ(queued, 2u);
  EXPECT_EQ(d.pending(), 2u);

  // 298 more distinct errors reach the cap of 300; the 301st is dropped,
  // a crash after it still goes in.
  for (int i = 0; i < 298; ++i) ASSERT_TRUE(d.record(error("e" + std::to_string(i))));
  // The cap counts the two warnings too: 2 + 298 = 300.
  EXPECT_FALSE(d.record(error("the 301st")));
  // Crashes are exempt from the cap, so that a flood of errors cannot hide the crash that follows
  // it.
  EXPECT_TRUE(d.record_crash(*crash::Crash::parse("Quorvex 1 crashed\nthread: main\nboom")));
  EXPECT_EQ(d.pending(), 301u);
}

TEST(Service, SessionOncePerRunAndConsentSwitching) {
  Fixture f;
  Diagnostics d = f.make(true);
  // The time between making the service and launched() becomes startup_ms below.
  f.clock->advance(1234ms);
  d.launched();
  // The second call must add nothing: there is one session event per run.
  d.launched();
  auto q = d.queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, Kind::Session);
  EXPECT_EQ(q[0].code, "start");
  EXPECT_EQ(q[0].message, "Quorvex started");
  EXPECT_EQ(qv_json::dump(*q[0].context), R"({"startup_ms":1234})");

  const auto first = d.install_id();
  d.push_log_line("x");
  // Switching off gives no id, empties the queue and forgets the log lines held in memory.
  EXPECT_FALSE(d.set_enabled(false));
  EXPECT_EQ(d.pending(), 0u);
  EXPECT_TRUE(d.recent_lines().empty());
  f.clock->advance(10s);
  const auto second = d.set_enabled(true);
  ASSERT_TRUE(second);
  // A new consent gets a new id, so reports from before and after the switch do not share one.
  EXPECT_NE(second, first);
  EXPECT_EQ(d.pending(), 0u);  // no second session event
  // The marker moves to the time of the second consent, 10 s after the switch-off.
  EXPECT_EQ(read_since(f.data() / "diagnostics"), f.clock->unix_now());
}

TEST(Service, RedactFile) {
  Fixture f;
  {
    Diagnostics d = f.make(true);
    d.redact("ROSSI-123");
    // Given twice on purpose: the file must hold the digest once.
    d.redact("ROSSI-123");
    // In the run that was given the text, it is replaced even inside a longer word, so the
    // trailing x stays behind the placeholder.
    ASSERT_TRUE(d.record(error("case ROSSI-123x opened")));
    EXPECT_EQ(d.queued()[0].message, "case <case>x opened");
  }
  // The file has the salt on its first line and one salted digest per line after it. The text
  // itself is not stored.
  const std::string file = slurp(f.data() / "diagnostics" / "redact");
  std::istringstream lines(file);
  std::string salt, digest, more;
  std::getline(lines, salt);
  std::getline(lines, digest);
  EXPECT_FALSE(std::getline(lines, more));
  EXPECT_EQ(salt.size(), 36u);
  EXPECT_EQ(digest, hex32(sanitize::Sanitizer::digest(salt, "ROSSI-123")));
  {
    // The next run scrubs it as a word.
    Diagnostics d = f.make(true);
    // Only the digest is known now, so words are hashed and compared whole. The full stop is not
    // part of the word and stays.
    ASSERT_TRUE(d.record(error("case ROSSI-123. opened")));
    EXPECT_EQ(d.queued().back().message, "case <case>. opened");
  }
  // A blank first line: fresh salt, no digests.
  std::ofstream(f.data() / "diagnostics" / "redact") << "\n" << digest << "\n";
  Diagnostics d = f.make(true);
  d.set_enabled(false);
  d.set_enabled(true);
  ASSERT_TRUE(d.record(error("case ROSSI-123 opened")));
  // The old digest was made with a salt that is gone, so it no longer matches anything and the
  // text passes through.
  EXPECT_EQ(d.queued().back().message, "case ROSSI-123 opened");
  // Outer spaces and capital digits are accepted: 64 times A gives 32 bytes of 0xAA. A length of
  // 63 digits is refused.
  EXPECT_EQ(parse_hex32("  " + std::string(64, 'A') + " "), sanitize::Digest{[] {
              sanitize::Digest x{};
              x.fill(0xAA);
              return x;
            }()});
  EXPECT_FALSE(parse_hex32(std::string(63, 'a')));
}

TEST(Service, PicksUpCrashes) {
  Fixture f;
  const auto logs = f.data() / "logs";
  const auto dir = f.data() / "diagnostics";
  std::filesystem::create_directories(logs);
  // Consent dates from 1000, so crash-999 lies before it and is left out, while crash-2000 and
  // crash-2001 lie after it.
  write_since(dir, 1000);
  std::ofstream(logs / "crash-2000.log") << "Quorvex 1 crashed\nthread: main\npanicked at src/a:1:1:\nboom\n";
  std::ofstream(logs / "crash-2001.log") << "not a crash text";
  std::ofstream(logs / "crash-999.log") << "Quorvex 1 crashed\nthread: main\nold\n";
  std::ofstream(logs / "quorvex.log") << "before the crash\n";
  Diagnostics d = f.make(true);
  // Only crash-2000 counts: crash-2001 is new enough but cannot be parsed, and it keeps its name.
  EXPECT_EQ(d.pick_up_crashes(), 1u);
  // The new name marks the file as reported, which is why the second pick-up at the end finds
  // nothing.
  EXPECT_TRUE(std::filesystem::exists(logs / "crash-2000.reported.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "crash-2001.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "crash-999.log"));
  const auto q = d.queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, Kind::Crash);
  // The crash happened in another run, so the tail comes from the log file on disk, not from this
  // service's memory.
  EXPECT_EQ(q[0].log_tail, "before the crash");
  EXPECT_EQ((*q[0].context)["picked_up"], true);
  EXPECT_EQ(d.pick_up_crashes(), 0u);
}

// A run that crashes on SIGSEGV (a child process) leaves a crash file; the
// next run, with consent given in an earlier run, reports it.
TEST(Service, NextRunReportsTheCrashOfAChild) {
  Fixture f;
  const auto logs = f.data() / "logs";
  // The child's crash file gets the real time. A marker one minute back makes that crash fall
  // after consent.
  write_since(f.data() / "diagnostics", now_unix() - 60);
  ASSERT_EQ(testing::crash_child(logs.string()), SIGSEGV);
  Config c = f.config();
  // The fake clock would not agree with the real time the child and the marker use.
  c.clock = Clock::system();
  Diagnostics d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
  EXPECT_EQ(d.pick_up_crashes(), 1u);
  const auto q = d.queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, Kind::Crash);
  EXPECT_EQ(q[0].source, Source::App);
  EXPECT_NE(q[0].message.find("SIGSEGV"), std::string::npos);
  EXPECT_EQ((*q[0].context)["thread"], "qv-crash-test");
  // Counting from time 0 rules out that the file is merely hidden by the marker.
  EXPECT_TRUE(crash::unreported(logs, 0).empty());
}

TEST(Service, BodyAndPreview) {
  Fixture f;
  Diagnostics d = f.make(true, "install-1");
  // With an empty queue there is no report to show, although consent is on.
  EXPECT_EQ(qv_json::dump(d.preview()["report"]), "null");
  ASSERT_TRUE(d.record(error("boom")));
  d.set_gpu(event::Gpu{"vulkan", "GPU", "driver 1"});
  const qv_json::Value p = d.preview();
  EXPECT_EQ(p["enabled"], true);
  EXPECT_EQ(p["pending"], 1);
  EXPECT_EQ(p["report"]["install_id"], "install-1");
  EXPECT_EQ(p["report"]["system"]["gpu"]["backend"], "vulkan");
  EXPECT_EQ(p["report"]["events"].size(), 1u);
  EXPECT_EQ(p["report"]["system"]["locale"], "en");
  EXPECT_EQ(d.pending(), 1u);  // nothing was sent
  // The locale follows a language change made after the service was made.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(d.preview()["report"]["system"]["locale"], "it");
  // The language holds for the whole process, so it goes back to English for later tests.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
}

// --- sending ----------------------------------------------------------------

// Writes n queue entries directly (push would trim to 500).
void fill(const std::filesystem::path& dir, int n) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < n; ++i) {
    event::Event e;
    e.id = qv_json::Uuid::new_v4().to_string();
    e.kind = Kind::Error;
    e.at = "2026-01-01T00:00:00Z";
    e.source = Source::App;
    e.code = "c";
    e.message = "m" + std::to_string(i);
    // The name carries a rising time and sequence number, so the queue reads the entries back in
    // the order of i.
    std::ofstream(dir / queue::entry_name(1000 + i, i, e.id)) << event::to_json(e);
  }
}

TEST(Flush, SendsTenBatchesAtMost) {
  auto& srv = testing::LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  Fixture f;
  const std::string url = srv.url("ok");
  Config c = f.config(url);
  c.client = srv.client();
  Diagnostics d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
  // 2500 entries against ten batches of 200: 2000 go out and 500 stay for a later pass.
  fill(f.data() / "diagnostics" / "queue", 2500);
  auto r = d.flush();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->error);
  EXPECT_EQ(qv_json::dump(r->to_json()), R"({"accepted":2000,"dropped":0,"duplicates":0,"remaining":500,"sent":2000})");
  const auto reqs = srv.requests(url);
  ASSERT_EQ(reqs.size(), 10u);
  for (const auto& q : reqs) EXPECT_EQ(q["events"], 200);
  // The oldest went first.
  EXPECT_EQ(d.queued().front().message, "m2000");
}

TEST(Flush, RefusedBatchIsDroppedAndTheNextSent) {
  auto& srv = testing::LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  Fixture f;
  const std::string url = srv.url("400,acc3");
  Config c = f.config(url);
  c.client = srv.client();
  Diagnostics d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
  // Two batches: the 200 oldest meet the 400 and the other 50 meet the acc3 reply.
  fill(f.data() / "diagnostics" / "queue", 250);
  auto r = d.flush();
  ASSERT_TRUE(r);
  // A refused batch is dropped, since sending the same body again would be refused again. The
  // accepted count is the server's own figure, 3, and not the 50 events sent.
  EXPECT_EQ(qv_json::dump(r->to_json()), R"({"accepted":3,"dropped":200,"duplicates":0,"remaining":0,"sent":50})");
}

TEST(Flush, FailureKeepsTheBatchAndRefusals) {
  auto& srv = testing::LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  Fixture f;
  const std::string url = srv.url("503ra120");
  Config c = f.config(url);
  c.client = srv.client();
  Diagnostics d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
  fill(f.data() / "diagnostics" / "queue", 3);
  auto r = d.flush();
  ASSERT_TRUE(r);
  // A failed request still gives a report, with the error inside it, and all three events stay
  // queued.
  EXPECT_EQ(r->error, "HTTP 503");
  EXPECT_EQ(r->retry_after, 120s);
  EXPECT_EQ(r->remaining, 3u);

  Diagnostics plain = Diagnostics::make(f.config("http://diag.example/x"), settings::Consent{true, std::nullopt});
  // An address that is not allowed is different: flush() itself fails before anything is sent.
  EXPECT_EQ(plain.flush().error(),
            "the diagnostics address http://diag.example/x is not https (http only on this computer): nothing is sent");
}

// A client that notes the (fake) time of every request.
template <class C>
class TimedClient final : public send::Client {
 public:
  // Holds the clock weakly. The tests keep this client while they wait for the clock's use count
  // to fall to 1, and a shared pointer here would keep it at 2.
  TimedClient(std::filesystem::path ca, std::weak_ptr<C> clock)
      : send::Client(std::move(ca)), clock_(std::move(clock)) {}
  send::SendOutcome post(const std::string& address, const std::string& body) const override {
    {
      // post() runs on the sender thread while the test reads times(). The lock covers only the
      // note, so a slow request does not block the reader.
      std::lock_guard g(m_);
      if (auto c = clock_.lock()) times_.push_back(c->elapsed());
    }
    return send::Client::post(address, body);
  }
  std::vector<double> times() const {
    std::lock_guard g(m_);
    return times_;
  }

 private:
  std::weak_ptr<C> clock_;
  mutable std::mutex m_;
  mutable std::vector<double> times_;
};

// Runs the sender thread with one queued event until `requests` requests
// went out; gives the waits between them in seconds.
std::vector<double> waits(const std::string& replies, size_t requests) {
  auto& srv = testing::LocalServer::get();
  Fixture f;
  auto client = std::make_shared<TimedClient<FakeClock>>(srv.ca(), f.clock);
  {
    // The block ends the test's own handle on the service. Only the sender thread can hold the
    // clock after that, which the use count below checks.
    Config c = f.config(srv.url(replies));
    c.client = client;
    Diagnostics d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
    fill(f.data() / "diagnostics" / "queue", 1);
    d.start_worker();
    // The fake clock moves 30 s per wake-up of the thread, so a six-hour
    // wait is 720 wake-ups: on a busy machine that takes seconds of real time.
    for (int i = 0; i < 6000 && client->times().size() < requests; ++i) std::this_thread::sleep_for(10ms);
  }
  // The thread lets go of the service at its next wake-up.
  for (int i = 0; i < 500 && f.clock.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.clock.use_count(), 1) << "the sender thread still holds the service";
  const auto t = client->times();
  std::vector<double> out;
  // Nine requests give eight waits. Requests beyond the number asked for are ignored; too few give
  // a shorter list, and the caller's comparison fails.
  for (size_t i = 1; i < t.size() && i < requests; ++i) out.push_back(t[i] - t[i - 1]);
  EXPECT_EQ(t.empty() ? -1.0 : t[0], 0.0) << "the first pass starts at once";
  return out;
}

TEST(Worker, BackOffAndRetryAfter) {
  auto& srv = testing::LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  // The wait doubles from 60 s and is held at one hour: after 1920 would come 3840, which becomes
  // 3600.
  EXPECT_EQ(waits("503", 9), (std::vector<double>{60, 120, 240, 480, 960, 1920, 3600, 3600}));
  // A delay from the server takes the place of the back-off and does not double.
  EXPECT_EQ(waits("503ra120", 3), (std::vector<double>{120, 120}));
  // The 100000 s asked for are cut to 21600 s, six hours.
  EXPECT_EQ(waits("503ra100000", 2), (std::vector<double>{21600}));
  // A date is not read as a delay, so the usual back-off applies.
  EXPECT_EQ(waits("503date", 3), (std::vector<double>{60, 120}));
  // After a success the back-off is 60 s again; an empty queue sends nothing
  // and the next pass is the regular one 600 s later.
  EXPECT_EQ(waits("503,503,ok,503", 3), (std::vector<double>{60, 120}));
}

// The timing of passes after recorded events, on a clock moved in step
// with the sender thread: 5 s after the latest event, at most 60 s after
// the first one.
struct Timed {
  testing::LocalServer& srv = testing::LocalServer::get();
  TempDir tmp;
  std::shared_ptr<testing::StepClock> clock = std::make_shared<testing::StepClock>();
  // Must stay below srv and clock: members are initialised in the order of declaration, and this
  // one uses both.
  std::shared_ptr<TimedClient<testing::StepClock>> client =
      std::make_shared<TimedClient<testing::StepClock>>(srv.ca(), clock);
  // Optional so that the destructor can drop the service before it waits for the thread.
  std::optional<Diagnostics> d;

  void start() {
    Config c{tmp / "diagnostics", tmp / "logs", srv.url("ok"), event::AppInfo{"1.0", std::nullopt, "dev"},
             event::Platform{"TestOS", "x86_64", "en", std::nullopt, std::nullopt, std::nullopt},
             sanitize::Sanitizer(std::nullopt, std::nullopt)};
    c.clock = clock;
    c.client = client;
    d = Diagnostics::make(std::move(c), settings::Consent{true, std::nullopt});
    d->start_worker();
    // Returns once the first pass is over, so events recorded afterwards are timed from a resting
    // thread.
    ASSERT_TRUE(clock->idle());
  }
  ~Timed() {
    // Has to come before the loop: while this handle exists, the thread has no reason to end and
    // the clock would stay in use.
    d.reset();
    // Wake the thread so that it sees it is the last handle.
    for (int i = 0; i < 500 && clock.use_count() > 1; ++i) clock->advance(30s, 10ms);
    EXPECT_EQ(clock.use_count(), 1);
  }
};

TEST(Worker, PassAfterEvents) {
  {
    Timed t;
    ASSERT_TRUE(t.srv.ready()) << t.srv.why();
    t.start();
    EXPECT_TRUE(t.client->times().empty());  // the first pass found nothing to send
    ASSERT_TRUE(t.d->record(error("one")));
    // The limit of 700 s lies past the regular pass at 600 s. If the early pass failed to come,
    // the test would end with a wrong time instead of looping for ever.
    while (t.client->times().empty() && t.clock->elapsed() < 700) {
      ASSERT_TRUE(t.clock->advance(1s));
      ASSERT_TRUE(t.clock->idle());  // a pass that started is over
    }
    // Recorded at 0 s with nothing after it, so the 5 s of quiet end at 5.
    EXPECT_EQ(t.client->times(), std::vector<double>{5});
  }
  {
    Timed t;
    t.start();
    // An event every 2 s without pause: the first request 60 s after the first event.
    while (t.client->times().empty() && t.clock->elapsed() < 700) {
      // The time in the message makes each event distinct, so the repetition limit does not hold
      // it back.
      ASSERT_TRUE(t.d->record(error("e" + std::to_string(int(t.clock->elapsed())))));
      ASSERT_TRUE(t.clock->advance(2s));
      ASSERT_TRUE(t.clock->idle());
    }
    // With 2 s between events the 5 s of quiet never come about, and the 60 s limit from the first
    // event decides.
    EXPECT_EQ(t.client->times(), std::vector<double>{60});
  }
  {
    // Nothing recorded: a pass every 10 minutes, which sends nothing.
    Timed t;
    // 1300 s take in the regular passes at 600 s and 1200 s.
    t.start();
    while (t.clock->elapsed() < 1300) ASSERT_TRUE(t.clock->advance(30s));
    EXPECT_TRUE(t.client->times().empty());
  }
}

}  // namespace
}  // namespace qv_diagnostics::service
