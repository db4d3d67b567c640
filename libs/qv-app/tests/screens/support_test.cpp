/*
 * Checks support tickets from the text that is sent to the form that sends them. The client tests
 * build bodies and links, then post to a local HTTPS service where the last part of the base
 * address picks the answer and also names the request log to read back. The form tests follow a
 * fixed order: send_ticket hands a thread body to the starter, the test runs that body, and
 * poll_ticket moves the outcome into the state. The last test covers document search, column
 * widths and small text helpers.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/support.hpp"
#include "ticket_service.hpp"

namespace qv_app::screens {
namespace {

namespace sc = support_client;

// The line break in the description makes both the JSON and the mail link show how they escape it.
sc::Ticket ticket(std::optional<std::string> diagnostics) {
  return {"Crash at start", "other", "It stops.\nEvery time.", std::move(diagnostics), "0.1.0"};
}

TEST(TicketClient, AddressBodyAndMailLink) {
  // Trailing slashes are dropped before the fixed path is added, but a path already in the base
  // stays.
  EXPECT_EQ(sc::endpoint("https://id.example///"), "https://id.example/api/v1/support/tickets");
  EXPECT_EQ(sc::endpoint("https://id.example/realm"), "https://id.example/realm/api/v1/support/tickets");
  EXPECT_EQ(sc::endpoint(""), "/api/v1/support/tickets");

  // With no diagnostics the key is left out, not sent as null; when present it stands just before
  // app_version.
  EXPECT_EQ(sc::body(ticket(std::nullopt)),
            R"({"subject":"Crash at start","category":"other","description":"It stops.\nEvery time.",)"
            R"("app_version":"0.1.0"})");
  EXPECT_EQ(sc::body(ticket("version 1")).find(R"("diagnostics":"version 1","app_version")") != std::string::npos,
            true);

  const std::string link = sc::mailto(ticket(std::nullopt));
  EXPECT_EQ(link, "mailto:support@quorvex.app?subject=%5Bother%5D%20Crash%20at%20start"
                  "&body=It%20stops.%0AEvery%20time.");
  // Diagnostics follow a "---" line. Plus, slash and colon are percent-encoded, the marks ~ _ . -
  // stay as they are, and the accented letter becomes its two UTF-8 bytes, C3 A8.
  auto t = ticket("a+b/c:d~e_f.g-h \u00e8");
  EXPECT_NE(sc::mailto(t).find("%0A%0A---%0Aa%2Bb%2Fc%3Ad~e_f.g-h%20%C3%A8"), std::string::npos);
}

TEST(TicketClient, AnswerTable) {
  // The service and its request log are shared by all tests in the process, so the exact count for
  // "id" below needs this test to be the first to reach that base.
  auto& service = testing::TicketService::get();
  if (!service.ready()) GTEST_SKIP() << service.why();
  const sc::Options opts{service.ca(), std::chrono::milliseconds(20000)};
  using namespace sc::outcome;
  // A ticket that was accepted counts as Sent even when no id can be read from the answer. Only
  // 404, 501 and 503 mean Unavailable; the other error codes, and a redirect, become Failed with
  // the status in its message.
  struct {
    const char* answer;
    sc::TicketOutcome want;
  } cases[] = {{"id", Sent{"T-1"}},
               {"empty", Sent{}},
               {"numid", Sent{}},
               {"array", Sent{}},
               {"big", Sent{}},  // over the 1 MiB cap: taken, its id unread
               {"404", Unavailable{}},
               {"501", Unavailable{}},
               {"503", Unavailable{}},
               {"500", Failed{"HTTP 500"}},
               {"401", Failed{"HTTP 401"}},
               {"redirect", Failed{"HTTP 302"}}};
  for (const auto& c : cases)
    EXPECT_EQ(sc::submit(service.base(c.answer), "tok-1", ticket(std::nullopt), opts), c.want) << c.answer;

  // The redirect was not followed.
  EXPECT_EQ(service.requests("id").size(), 1u);
  const auto sent = service.requests("empty").at(0);
  EXPECT_EQ(sent["authorization"], "Bearer tok-1");
  EXPECT_EQ(sent["content_type"], "application/json");
  EXPECT_EQ(sent["accept"], "application/json");
  EXPECT_EQ(sent["user_agent"], "Quorvex/0.1.0");
  EXPECT_EQ(sent["path"], "/empty/api/v1/support/tickets");
  EXPECT_EQ(sent["body"], sc::body(ticket(std::nullopt)));

  // The table already posted to "500" with a token, so the check after this one takes the newest
  // entry, where a null authorization means that no such header was sent.
  EXPECT_EQ(sc::submit(service.base("500") + "/", std::nullopt, ticket(std::nullopt), opts), sc::TicketOutcome(Failed{"HTTP 500"}));
  EXPECT_TRUE(service.requests("500").back()["authorization"].is_null());
}

TEST(TicketClient, TransportFailures) {
  auto& service = testing::TicketService::get();
  if (!service.ready()) GTEST_SKIP() << service.why();
  using sc::outcome::Failed;
  // No answer within the time limit.
  auto slow = sc::submit(service.base("silent"), std::nullopt, ticket(std::nullopt),
                         {service.ca(), std::chrono::milliseconds(300)});
  // Stops here on another outcome, since std::get would throw on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<Failed>(slow));
  EXPECT_NE(std::get<Failed>(slow).message.find("timed out"), std::string::npos) << std::get<Failed>(slow).message;
  // The system's roots do not know the test authority.
  EXPECT_TRUE(std::holds_alternative<Failed>(sc::submit(service.base("id"), "tok", ticket(std::nullopt), {})));
  EXPECT_TRUE(std::holds_alternative<Failed>(sc::submit("", std::nullopt, ticket(std::nullopt), {})));
  // A bearer token never travels in the clear to another computer.
  EXPECT_TRUE(std::holds_alternative<Failed>(sc::submit("http://192.0.2.1", "tok", ticket(std::nullopt), {})));
  // A line break inside the token would end the header and begin another, so submit has to fail
  // here.
  EXPECT_TRUE(std::holds_alternative<Failed>(
      sc::submit(service.base("id"), std::string("a\r\nX-Evil: 1"), ticket(std::nullopt), {service.ca()})));
}

// A thread starter that runs the body when the test says so.
struct Held {
  std::vector<std::function<void()>> bodies;
  bool refuse = false;
  // The starter keeps a pointer to this object, so a Held must stay in place for as long as a
  // route uses its starter. A refused body is dropped, not stored.
  std::function<bool(const char*, std::function<void()>)> start() {
    return [this](const char* name, std::function<void()> body) {
      EXPECT_STREQ(name, "qv-support-ticket");
      if (refuse) return false;
      bodies.push_back(std::move(body));
      return true;
    };
  }
};

TEST(TicketForm, SendNeedsBothFieldsAndLandsTheOutcome) {
  auto& service = testing::TicketService::get();
  if (!service.ready()) GTEST_SKIP() << service.why();
  SupportState s;
  Held held;
  TicketRoute route{service.base("id"), [] { return std::optional<std::string>("tok-2"); }, {}, {service.ca()},
                    held.start()};
  // Blanks alone do not fill a field: the attempt is recorded, but no thread is asked for.
  s.subject = "   ";
  s.description = "x";
  EXPECT_FALSE(send_ticket(s, "sys", route));
  EXPECT_TRUE(s.attempted);
  EXPECT_TRUE(held.bodies.empty());

  // Subject and description are trimmed on sending; the body checked below has "Stage 9" and
  // "Steps".
  s.subject = "  Stage 9 \n";
  s.description = "Steps\n\n";
  s.category = 3;
  s.attachments = {"/tmp/a.png", "/tmp/a.png"};
  ASSERT_TRUE(send_ticket(s, "sys", route));
  ASSERT_TRUE(s.sending);
  EXPECT_FALSE(send_ticket(s, "sys", route));  // one in flight at a time
  // The body has not run yet, so there is nothing to collect and the ticket stays in flight.
  EXPECT_FALSE(s.poll_ticket());
  // Runs the whole request on this thread, so the outcome is waiting when poll_ticket is called
  // next.
  held.bodies.at(0)();
  EXPECT_TRUE(s.poll_ticket());
  EXPECT_FALSE(s.sending);
  EXPECT_EQ(s.outcome, sc::TicketOutcome(sc::outcome::Sent{"T-1"}));
  // A sent ticket clears the texts and attachments but keeps the chosen category.
  EXPECT_TRUE(s.subject.empty());
  EXPECT_TRUE(s.attachments.empty());
  EXPECT_FALSE(s.attempted);
  EXPECT_EQ(s.category, 3u);
  const auto req = service.requests("id").back();
  EXPECT_EQ(req["authorization"], "Bearer tok-2");
  EXPECT_EQ(req["body"], R"({"subject":"Stage 9","category":"installation","description":"Steps",)"
                         R"("diagnostics":"sys","app_version":"0.1.0"})");

  // Unticked: no diagnostics; an unavailable service keeps the form.
  s.subject = "again";
  s.description = "d";
  s.attach_diagnostics = false;
  route.base = service.base("503");
  ASSERT_TRUE(send_ticket(s, "sys", route));
  EXPECT_FALSE(s.outcome);  // the new send cleared the old card
  // Index 1, because the second send refused above never reached the starter.
  held.bodies.at(1)();
  EXPECT_TRUE(s.poll_ticket());
  EXPECT_EQ(s.outcome, sc::TicketOutcome(sc::outcome::Unavailable{}));
  EXPECT_EQ(s.subject, "again");
  EXPECT_EQ(service.requests("503").back()["body"].get<std::string>().find("diagnostics"), std::string::npos);
}

TEST(TicketForm, ThreadsThatFailToStartOrEndSilently) {
  SupportState s;
  s.subject = "s";
  s.description = "d";
  Held held;
  held.refuse = true;
  // The fields are valid, so the attempt is recorded, but the refused start must leave no channel
  // behind or the form would look busy for good.
  EXPECT_FALSE(send_ticket(s, "", {std::nullopt, {}, {}, {}, held.start()}));
  EXPECT_FALSE(s.sending);
  EXPECT_TRUE(s.attempted);
  // A channel closed without an outcome returns the form to idle.
  s.sending = std::make_shared<TicketChannel>();
  s.sending->close();
  // True reports that the state changed, even though no outcome came with it.
  EXPECT_TRUE(s.poll_ticket());
  EXPECT_FALSE(s.sending);
  EXPECT_FALSE(s.outcome);
  // Without a sign-in client there is no address: failed, form kept.
  held.refuse = false;
  // The missing address is found only inside the body, so the send itself succeeds and the failure
  // arrives through poll_ticket.
  ASSERT_TRUE(send_ticket(s, "", {std::nullopt, {}, {}, {}, held.start()}));
  held.bodies.at(0)();
  s.poll_ticket();
  ASSERT_TRUE(std::holds_alternative<sc::outcome::Failed>(*s.outcome));
  EXPECT_EQ(s.subject, "s");
}

TEST(SupportScreen, SearchColumnsAndNames) {
  testing::english();
  EXPECT_EQ(matching_docs(" \t").size(), 7u);
  // "printable" is in the shortcuts' description.
  EXPECT_EQ(matching_docs("PRINT"), (std::vector<size_t>{3, 4}));
  EXPECT_TRUE(matching_docs("zzz").empty());
  // The search reads the translated texts, and the language is shared state, so English is set
  // again right after.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(matching_docs("stampa"), (std::vector<size_t>{3, 4}));
  testing::english();

  // The three widths add up to 1452, which leaves 48 of the 1500 for the gaps; at 2000 they add up
  // to 1952 and leave the same 48.
  auto c = columns(1500, 500);
  EXPECT_FLOAT_EQ(c.docs, 390);
  EXPECT_FLOAT_EQ(c.ticket, 657);
  EXPECT_FLOAT_EQ(c.side, 405);
  EXPECT_FLOAT_EQ(c.height, 720);
  c = columns(2000, 1000);
  EXPECT_FLOAT_EQ(c.docs, 440);
  EXPECT_FLOAT_EQ(c.ticket, 1052);
  EXPECT_FLOAT_EQ(c.side, 460);

  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give March 2025.
  t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 14, t.tm_min = 5;
  EXPECT_EQ(bundle_file_name(t), "quorvex-diagnostics-20250307-1405.zip");
  // 2355 / 1024 is 2.2998; dividing by 1000 would not give 2.3.
  EXPECT_EQ(kilobytes(2355), "2.3 KB");
  EXPECT_EQ(copy_text(ticket(std::nullopt), "sys\n"), "Crash at start\n\nIt stops.\nEvery time.\n\nsys\n");
  // An index past the table sends "other".
  SupportState s;
  s.category = 99;
  EXPECT_EQ(s.ticket("x").category, "other");
  EXPECT_EQ(s.ticket("x").diagnostics, "x");  // never touched counts as on
}

}  // namespace
}  // namespace qv_app::screens
