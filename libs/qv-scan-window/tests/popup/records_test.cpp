// The never-failing readers of the rig records, the RFC 3339 reader and the
// number texts of the rig blocks.
#include <gtest/gtest.h>

#include "qv_scan_window/popup/turntable.hpp"
#include "json.hpp"

namespace qv_scan_window::turntable {
namespace {

using qv_json::Value;

using testing::json;

// Feeds the rig's JSON readers with complete, partial and wrongly typed records, then checks the
// time and angle helpers the blocks use. A record without its essential part gives no value, while
// a bad optional field is left empty or at its default and the rest is still read.
TEST(RigRecords, JobSnapStepsAndState) {
  EXPECT_EQ(JobSnap::from_json(json(R"({"steps": 24})"))->step, 1u);
  // The step is held between 1 and the number of steps: 30 of 24 becomes 24, and 0 of 0 becomes 1.
  EXPECT_EQ(JobSnap::from_json(json(R"({"steps": 24, "step": 30})"))->step, 24u);
  EXPECT_EQ(JobSnap::from_json(json(R"({"steps": 0, "step": 0})"))->step, 1u);
  // The count must be an integer that fits 32 bits; 24.0 is refused as a float and 4294967296 is
  // one too large.
  EXPECT_FALSE(JobSnap::from_json(json(R"({"steps": 24.0})")));
  EXPECT_FALSE(JobSnap::from_json(json(R"({"steps": 4294967296})")));
  EXPECT_FALSE(JobSnap::from_json(json(R"({"steps": 3, "step": 4294967296})")));
  EXPECT_FALSE(JobSnap::from_json(json("null")));
  auto paused = JobSnap::from_json(json(R"({"steps": 3, "state": "paused", "reconnects": 9999999999})"));
  // A paused job still counts as running.
  EXPECT_TRUE(paused->running && paused->paused);
  // This counter is capped at the 32-bit maximum instead of being refused.
  EXPECT_EQ(paused->reconnects, 4294967295u);
  auto failed = JobSnap::from_json(json(R"({"steps": 3, "state": "failed", "error_detail": "lost"})"));
  EXPECT_FALSE(failed->running);
  // A failed job without a code gets "other". A job that is done ignores its error field.
  EXPECT_EQ(failed->failure, ScanFailure("other", "lost"));
  EXPECT_FALSE(JobSnap::from_json(json(R"({"steps": 3, "state": "done", "error": "x"})"))->failure);
  auto nested = JobSnap::from_json(json(R"({"steps": 3, "quality": {"loop_error_deg": [-0.4, "x", 0.3]},
      "reconstruction": 5, "finish": {"holes_left": 2}, "calibration": [], "kept_stops": -1})"));
  // The loop error is the largest magnitude, 0.4 from -0.4 and 0.3; the text entry is skipped.
  EXPECT_FLOAT_EQ(nested->quality->loop_error(), 0.4f);
  EXPECT_EQ(nested->quality->loop_error_deg.size(), 2u);
  EXPECT_FALSE(nested->reconstruction);
  EXPECT_EQ(nested->finish->holes_left, 2u);
  EXPECT_FALSE(nested->calibration);
  EXPECT_FALSE(nested->kept_stops);
}

TEST(RigRecords, ReconstructionPassesFinishAndTable) {
  // A plain true stands for all 12 stops.
  EXPECT_EQ(ReconSnap::from_json(json(R"({"refined": true, "stops": 12})"))->refined, 12u);
  EXPECT_EQ(ReconSnap::from_json(json(R"({"refined": false, "stops": 12})"))->refined, 0u);
  auto r = ReconSnap::from_json(json(R"({"pass_details": [null, {"tilt_deg": -10, "rejected": true}], "warning": 3})"));
  ASSERT_EQ(r->pass_details.size(), 2u);
  // A null pass becomes an empty record instead of being dropped, so later passes keep their
  // positions.
  EXPECT_EQ(r->pass_details[0], PassSnap{});
  EXPECT_TRUE(r->pass_details[1].rejected);
  EXPECT_FALSE(r->warning);
  EXPECT_FALSE(FinishSnap::from_json(json("[]")));

  auto t = TableSnap::from_json(json(R"({"connected": true, "axes": [{"kind": "rotate"}, {"kind": "tilt", "max_deg": 45}],
      "info": {"backend": "sim", "id": "t1"}, "rotate_deg": 350})"));
  // The missing lower limit is filled in as -30. Without a tilt axis there is no range at all.
  EXPECT_EQ(t.tilt_range, (std::pair{-30.0f, 45.0f}));
  EXPECT_EQ(t.info, (TableInfo{"sim", "t1", ""}));
  EXPECT_FALSE(TableSnap::from_json(json(R"({"axes": [{"kind": "rotate"}]})")).tilt_range);
  EXPECT_FALSE(TableSnap::from_json(json(R"({"info": {"backend": "sim", "id": 3}})")).info);
  EXPECT_EQ(TableSnap::from_json(json("null")), TableSnap{});
}

TEST(RigRecords, Rfc3339Vectors) {
  const uint64_t want = 1714550400;  // 2024-05-01T08:00:00Z
  struct Case {
    const char* text;
    std::optional<uint64_t> secs;
  };
  // The offset is subtracted to get UTC: 10:00 at +02:00 and 03:30 at -04:30 are both 08:00. A
  // text without a zone is read as UTC, and text after a complete offset is ignored. Times before
  // 1970 give nothing, since the result is unsigned.
  const Case cases[] = {
      {"2024-05-01T10:00:00.123+02:00", want},
      {"2024-05-01 08:00:00", want},
      {"2024-05-01t08:00:00z", want},
      {"2024-05-01T03:30:00-04:30", want},
      {"2024-05-01T08:00:00+02:00trailing", want - 7200},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-05-01X08:00:00Z", std::nullopt},
      {"2024-05-01T08:00:0", std::nullopt},
      {"2024-05-01T08:00:00+02", std::nullopt},
      {"2024-05-01T08:00:00Q", std::nullopt},
      {"2024-0a-01T08:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_secs(c.text), c.secs) << c.text;
  EXPECT_EQ(CalSnap::from_json(json(R"({"created": "2024-05-01T10:00:00.123+02:00"})"))->created, want);
  // The creation time may also be a plain number of seconds, if it is not negative.
  EXPECT_EQ(CalSnap::from_json(json(R"({"created": 1714550400})"))->created, want);
  EXPECT_FALSE(CalSnap::from_json(json(R"({"created": -5})"))->created);
  EXPECT_FALSE(CalSnap::from_json(json("7")));
}

TEST(RigRecords, AngleTextsAndPhases) {
  // A value that rounds to zero loses its sign.
  EXPECT_EQ(deg(-0.04f), "0.0");
  EXPECT_EQ(deg(-12.5f), "\u221212.5");
  EXPECT_EQ(deg(fold_deg(350)), "\u221210.0");
  EXPECT_EQ(deg(fold_deg(180)), "180.0");
  // Folding gives angles above -180 up to and including 180, so -180 turns into 180; 725 loses two
  // turns and becomes 5.
  EXPECT_EQ(deg(fold_deg(-180)), "180.0");
  EXPECT_EQ(deg(fold_deg(0.04f)), "0.0");
  EXPECT_EQ(deg(fold_deg(725)), "5.0");
  // One known phase has no text of its own, while an unknown name falls back to the general one.
  EXPECT_FALSE(phase_key("acquire"));
  EXPECT_EQ(phase_key("fill-holes"), "scan-phase-fill-holes");
  EXPECT_EQ(phase_key("weird"), "scan-phase-other");
}

}  // namespace
}  // namespace qv_scan_window::turntable
