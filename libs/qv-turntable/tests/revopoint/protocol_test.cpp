/*
 * Checks the wire side of the driver: how bytes become replies, how command lines are spelled, and
 * how an exchange pairs a line with its answer. Parsing and formatting functions are called
 * directly, while framing and timing run through an opened driver, with FakeTable sending split,
 * missing or stray answers on a ManualClock. Replies that do not answer the current command end up
 * in unsolicited(), which several tests read to see what was set aside.
 */
#include "qv_turntable/revopoint/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_table.hpp"
#include "qv_turntable/revopoint/driver.hpp"

namespace qv_turntable::revopoint {
namespace {

using namespace std::chrono_literals;
using testing::FakeLink;
using testing::FakeTable;

struct ProtocolRig {
  std::shared_ptr<qv_base::ManualClock> clock = std::make_shared<qv_base::ManualClock>();
  std::shared_ptr<FakeTable> table = std::make_shared<FakeTable>(clock);
  std::unique_ptr<RevopointTurntable> t;

  // The traffic of opening stays in the table's lines and writes, so tests that count them clear
  // the list or note its size first.
  void open() {
    auto r = RevopointTurntable::create(std::make_unique<FakeLink>(table),
                                        TurntableInfo{"revopoint-ble", "AA:BB:CC:DD:EE:FF", "REVO_DUAL_AXIS_TABLE"},
                                        Timing{}, clock);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    t = std::move(*r);
  }
  // Every reply handed out until the link stays quiet for 100 ms.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    for (;;) {
      // An error ends the loop with its message as the last entry, so a lost link shows up as a
      // mismatch instead of an endless loop. An empty result means the link was quiet.
      auto r = t->next_reply(100ms);
      if (!r) {
        out.push_back("error: " + r.error().message());
        return out;
      }
      if (!*r) return out;
      out.push_back((*r)->debug());
    }
  }
};

TEST(RevopointProtocol, FramesNotificationsIntoReplies) {
  struct Case {
    std::vector<std::string> notes;
    std::vector<std::string> replies;
  };
  // 205 pieces of 20 bytes make 4100, past the 4096 the buffer holds, so the run of x is thrown
  // away and the +OK; after it is read as a reply of its own.
  const std::string twenty(20, 'x');
  std::vector<std::string> flood(205, twenty);
  flood.push_back("+OK;");
  // A reply ends at a semicolon, at the start of the next reply or, failing both, when the link
  // falls quiet. One bad number turns the whole data reply into Other, and bytes that are not
  // valid UTF-8 become replacement characters.
  const Case cases[] = {
      {{"+OK;"}, {"Ok(None)"}},
      {{"+OK,TURNANGLE=90.5;"}, {"Ok(Some(\"TURNANGLE=90.5\"))"}},
      {{"+OK,TURNANGLE=;"}, {"Ok(Some(\"TURNANGLE=\"))"}},
      {{"+DA", "TA=1.5, -2;"}, {"Data([1.5, -2.0])"}},
      {{"+OK;+DATA=5;"}, {"Ok(None)", "Data([5.0])"}},
      {{"+OK,TURNANGLE=10", "+DATA=3;"}, {"Ok(Some(\"TURNANGLE=10\"))", "Data([3.0])"}},
      {{"+OK,TURNANGLE=10"}, {"Ok(Some(\"TURNANGLE=10\"))"}},
      {{"+DATA=1,x;"}, {"Other(\"+DATA=1,x\")"}},
      {{"+DATA=;"}, {"Other(\"+DATA=\")"}},
      {{"+FAIL;"}, {"Fail(\"FAIL\")"}},
      {{"+OKAY;"}, {"Other(\"+OKAY\")"}},
      {{";"}, {}},
      {flood, {"Ok(None)"}},
      {{"\r\n+OK", ";\0"}, {"Ok(None)"}},
      {{"+DATA= 1e3 ,-INF, NaN,+2,.5;"}, {"Data([1000.0, -inf, NaN, 2.0, 0.5])"}},
      {{"+DATA=nan(1);"}, {"Other(\"+DATA=nan(1)\")"}},
      {{"+OK,\xff\xfe;"}, {"Ok(Some(\"\xef\xbf\xbd\xef\xbf\xbd\"))"}},
  };
  for (const auto& c : cases) {
    ProtocolRig rig;
    rig.open();
    // Each note is queued as a separate notification, so the breaks between them reach the driver
    // exactly as listed.
    for (const auto& n : c.notes) rig.table->inject(n);
    EXPECT_EQ(rig.drain(), c.replies) << c.notes.front();
  }
}

TEST(RevopointProtocol, BufferWithoutTerminatorIsDroppedPast4096Bytes) {
  ReplyBuffer b;
  const std::vector<uint8_t> piece(2048, 'x');
  EXPECT_TRUE(b.push(piece).empty());
  EXPECT_TRUE(b.push(piece).empty());
  EXPECT_EQ(b.bytes().size(), 4096u);  // exactly 4096 is kept
  const uint8_t one[] = {'x'};
  // The byte that goes over the limit is dropped along with the rest, so nothing of the overlong
  // run can end up in the next reply.
  EXPECT_TRUE(b.push(one).empty());
  EXPECT_TRUE(b.bytes().empty());
}

TEST(RevopointProtocol, CompletionReports) {
  EXPECT_EQ(completion_angle(parse_reply("+OK,TURNANGLE= 90.5 ")), 90.5f);
  EXPECT_EQ(completion_angle(parse_reply("OK,TURNANGLE=-3")), -3.0f);
  EXPECT_FALSE(completion_angle(parse_reply("+OK,TURNANGLE=")));
  EXPECT_FALSE(completion_angle(parse_reply("+OK,TILTVALUE=3")));
  EXPECT_FALSE(completion_angle(parse_reply("+DATA=3")));
  // NaN passes through here as a value; refusing it is left to the driver, which must check before
  // using the angle.
  EXPECT_TRUE(std::isnan(*completion_angle(parse_reply("+OK,TURNANGLE=nan"))));
}

TEST(RevopointProtocol, CommandLinesAndSpeedValues) {
  EXPECT_EQ(cmd::turn_angle(-123.456f), "+CT,TURNANGLE=-123.456000;");
  EXPECT_EQ(cmd::turn_angle(-123.456f).size(), 26u);
  EXPECT_EQ(cmd::turn_angle(90.0f), "+CT,TURNANGLE=90.000000;");
  // Negative zero loses its sign, so no minus goes out for a move of nothing.
  EXPECT_EQ(cmd::turn_angle(-0.0f), "+CT,TURNANGLE=0.000000;");
  EXPECT_EQ(cmd::tilt_value(-12.5f), "+CR,TILTVALUE=-12.500000;");
  EXPECT_EQ(cmd::tilt_value(30.0005f), "+CR,TILTVALUE=30.000500;");
  EXPECT_EQ(cmd::turn_speed(36), "+CT,TURNSPEED=36;");
  EXPECT_EQ(cmd::tilt_speed(55), "+CR,TILTSPEED=55;");
  // The argument counts just by its sign, and zero is taken as forward.
  EXPECT_EQ(cmd::turn_continue(0), "+CT,TURNCONTINUE=1;");
  EXPECT_EQ(cmd::turn_continue(-5), "+CT,TURNCONTINUE=-1;");

  // The value is 360 divided by the speed, held between 18 and 90: 7 deg/s gives 51.4 and is sent
  // as 51, while 30 would give 12 and is raised to 18.
  const std::pair<float, uint32_t> turn[] = {{10, 36}, {30, 18}, {1, 90}, {360, 18}, {0.5f, 90}, {7, 51}};
  for (auto [v, n] : turn) EXPECT_EQ(turn_speed_value(v), n) << v;
  // These stay between 40 and 90. 5 deg/s gives 45, nine times the speed, but 6 gives 55 rather
  // than 54, so the speed the table runs at can differ from the one asked for.
  const std::pair<float, uint32_t> tilt[] = {{6, 55}, {1, 40}, {20, 90}, {5, 45}, {100, 90}};
  for (auto [v, n] : tilt) EXPECT_EQ(tilt_speed_value(v), n) << v;

  EXPECT_TRUE(name_matches(" REVO_DUAL_AXIS_TABLE\t"));
  EXPECT_FALSE(name_matches("revo_dual_axis_table"));
  EXPECT_FALSE(name_matches("REVO_DUAL_AXIS_TABLE2"));
  const auto spec = serial_spec();
  EXPECT_EQ(spec.service_uuid.to_string(), kServiceUuid);
  // Commands and notifications share a single characteristic.
  EXPECT_EQ(spec.write_uuid, spec.notify_uuid);
  EXPECT_EQ(spec.write_chunk, 20u);
}

TEST(RevopointProtocol, LongLineGoesOutAsTwentyBytesThenTheRest) {
  ProtocolRig rig;
  rig.open();
  rig.table->writes.clear();
  // The line is 26 bytes long, hence 20 and 6. The table joins the pieces again and acts once the
  // semicolon has come.
  ASSERT_TRUE(rig.t->rotate_by(-123.456f));
  ASSERT_EQ(rig.table->writes.size(), 2u);
  EXPECT_EQ(rig.table->writes[0].size, 20u);
  EXPECT_EQ(rig.table->writes[1].size, 6u);
  EXPECT_EQ(rig.table->lines.back(), "+CT,TURNANGLE=-123.456000;");
}

TEST(RevopointProtocol, WritesAreAtLeast150MillisecondsApart) {
  ProtocolRig rig;
  rig.open();
  const size_t first = rig.table->lines.size();
  ASSERT_TRUE(rig.t->command("+CT,STOP;"));
  ASSERT_TRUE(rig.t->command("+CR,STOP;"));
  ASSERT_TRUE(rig.t->command("+CT,TOZERO;"));
  auto& w = rig.table->writes;
  ASSERT_GE(w.size(), 3u);
  // The acknowledgement arrives after 10 ms, so the driver has to hold back each further write for
  // the remaining 140. The loop checks the two gaps between the three commands.
  for (size_t i = w.size() - 2; i < w.size(); ++i) EXPECT_EQ(w[i].at - w[i - 1].at, 150ms);
  EXPECT_EQ(rig.table->lines.size(), first + 3);
}

TEST(RevopointProtocol, LostAcknowledgementAnsweredByTheCompletionReport) {
  ProtocolRig rig;
  rig.open();
  rig.table->lose_acks = 1;
  auto r = rig.t->command(cmd::turn_angle(10.0f));  // 1 s of travel at 10 deg/s
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  // The acknowledgement never came, but the completion report, due after 1.01 s, falls within the
  // 1.5 s window and proves that the command was carried out. It is still kept as unsolicited.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(rig.clock->now() - rig.table->line_ends.back(), 1500ms);  // the whole reply window
  ASSERT_FALSE(rig.t->unsolicited().empty());
  EXPECT_EQ(completion_angle(rig.t->unsolicited().back()), 10.0f);

  // A stop has no completion report to stand in for the lost acknowledgement, so the same loss is
  // an error here.
  rig.table->lose_acks = 1;
  auto stop = rig.t->command("+CT,STOP;");
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().message(), "turntable protocol error: no answer to +CT,STOP;");
}

TEST(RevopointProtocol, AnswersOfTheWrongKind) {
  ProtocolRig rig;
  rig.open();
  rig.table->fail_on = "TILTVALUE";
  auto refused = rig.t->tilt_to(10.0f);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the turntable refused the command: +CR,TILTVALUE=10.000000; -> FAIL");
  EXPECT_EQ(refused.error().code(), "turntable-refused");

  // An acknowledgement is not an answer to a query: it is set aside and the driver goes on waiting
  // until the window closes.
  rig.table->answers["+QR,TILTANGLE;"] = "+OK;";
  auto q = rig.t->query("+QR,TILTANGLE;");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message(), "turntable protocol error: no data for +QR,TILTANGLE;");
  EXPECT_EQ(rig.clock->now() - rig.table->line_ends.back(), 1500ms);
  EXPECT_EQ(rig.t->unsolicited().back().debug(), "Ok(None)");

  // Replies of another kind ahead of the answer are set aside.
  rig.table->strays = {"+DATA=7;", "+OKAY;"};
  auto c = rig.t->command("+CT,STOP;");
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  EXPECT_EQ(rig.t->unsolicited()[rig.t->unsolicited().size() - 2].debug(), "Data([7.0])");
  EXPECT_EQ(rig.t->unsolicited().back().debug(), "Other(\"+OKAY\")");

  // Replies nobody asked for are drained before a write, at most 32 kept.
  for (int i = 0; i < 40; ++i) rig.table->inject("+DATA=" + std::to_string(i) + ";");
  auto a = rig.t->query("+QT,CHANGEANGLE;");
  ASSERT_TRUE(a.has_value()) << a.error().debug();
  EXPECT_EQ(rig.t->unsolicited().size(), 32u);
  EXPECT_EQ(rig.t->unsolicited().front().debug(), "Data([8.0])");
  EXPECT_EQ(rig.t->unsolicited().back().debug(), "Data([39.0])");
}

TEST(RevopointProtocol, AcknowledgementWithoutTerminatorIsClosedByTheNextReply) {
  ProtocolRig rig;
  rig.open();
  rig.table->ack_without_semicolon = true;
  ASSERT_TRUE(rig.t->rotate_by(5.0f));  // "+OK" closed by "+OK,TURNANGLE=5"
  auto w = rig.t->wait_settled(AxisKind::Rotate, 5s, {});
  ASSERT_TRUE(w.has_value()) << w.error().debug();
  EXPECT_EQ((*rig.t->probe())().rotate_deg, 5.0f);

  // In pieces of three bytes +DATA=5; arrives as +DA, TA= and 5;, and the exchange must still
  // return a single whole reply.
  rig.table->split = 3;
  rig.table->ack_without_semicolon = false;
  ASSERT_TRUE(rig.t->set_speed(AxisKind::Rotate, 20.0f));
  auto exchanged = rig.t->exchange_raw("+QT,CHANGEANGLE;");
  ASSERT_TRUE(exchanged.has_value());
  ASSERT_EQ(exchanged->size(), 1u);
  EXPECT_EQ((*exchanged)[0].debug(), "Data([5.0])");
}

TEST(RevopointProtocol, DisconnectEndsTheExchangeAndTheLink) {
  ProtocolRig rig;
  rig.open();
  auto link = rig.t->link();
  EXPECT_TRUE((*link)());
  // The drop arrives in place of the acknowledgement. The link observer turns false with it, and
  // the next query fails with the same error.
  rig.table->drop_after_lines = 0;
  auto r = rig.t->command("+CT,STOP;");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "ble-disconnected");
  EXPECT_FALSE((*link)());
  EXPECT_EQ(rig.t->query("+QT,CHANGEANGLE;").error().code(), "ble-disconnected");
}

}  // namespace
}  // namespace qv_turntable::revopoint
