// The bite of the fixture pair through `run`: registration from picked
// points with the upper arch off its place, correction, contact map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_project/write.hpp"
#include "qva_testkit/bite_case.hpp"
#include "support/run_env.hpp"

namespace {

using qv_json::Value;
namespace kit = qva_testkit::bite_case;

// The fixture's upper arch is moved by a known pose before the project is saved, and the same pose
// goes into the picked points. Registration has to undo that move for the contact map to find
// touching teeth.
TEST(BiteRun, ThreePointRegistrationThenContactMap) {
  const auto dir = qv_cli_test::fresh_dir("bite");
  const auto project = dir / "bite.qvprj";
  // The last four numbers form a unit quaternion with w at the end: 0.0348995 is sin 2° and
  // 0.9993908 is cos 2°, so the arch turns 4° about z besides its shift.
  const qv_case::Pose off = qv_case::Pose::make({1.5, -1.0, 2.0}, {0.0, 0.0, 0.0348995, 0.9993908});
  kit::Options o;
  o.upper_move = off;
  o.bite_scans = {kit::fixture_bite().mesh};
  const kit::BiteCase bc = kit::make(o);
  const auto c = bc.with_state();
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", c)));
  const auto [lower_at, lower_bite] = kit::picks(qva_algo::anatomy::Arch::Lower, c, bc.s);
  // The upper picks take the same pose as `upper_move`; without it the points would lie off the
  // moved arch. The lower arch stays in place and needs none.
  const auto [upper_at, upper_bite] = kit::picks(qva_algo::anatomy::Arch::Upper, c, bc.s, off);
  const Value points{{"lower_points", lower_at}, {"bite_points", lower_bite}, {"upper_points", upper_at},
                     {"bite_points_upper", upper_bite}};

  std::istringstream in;
  std::ostringstream out, err;
  const int status = qv_cli::run(
      {"run", "--in", project.string(), "--cmd", "aligners.occlusion.bite-registration.three-points=" + points.dump(),
       "--cmd", "aligners.occlusion.contact-map", "--save", (dir / "after").string()},
      in, out, err);
  ASSERT_EQ(status, 0) << err.str();
  const Value v = Value::parse(out.str());
  const Value& results = v["results"];
  // Results come in the order of the `--cmd` options, so index 0 is the registration and index 1
  // the contact map that builds on it.
  ASSERT_EQ(results.size(), 2u);
  const Value& reg = results[0]["output"];
  std::printf("through run: fit rms lower %.4f, upper %.4f mm; verdict %s %s\n",
              reg["scans"][0]["lower"]["rms_mm"].get<double>(), reg["scans"][0]["upper"]["rms_mm"].get<double>(),
              reg["verdict"].dump().c_str(), reg["reasons"].dump().c_str());
  EXPECT_EQ(reg["method"], "three_points");
  for (const char* arch : {"lower", "upper"}) EXPECT_LT(reg["scans"][0][arch]["rms_mm"].get<double>(), 0.1) << arch;
  // The upper arch is back on the lower one.
  const Value& map = results[1]["output"];
  EXPECT_EQ(map["in_occlusion"], true);
  EXPECT_GT(map["upper"]["teeth_in_contact"].size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "after.qvprj"));
  std::filesystem::remove_all(dir);
}

}  // namespace
