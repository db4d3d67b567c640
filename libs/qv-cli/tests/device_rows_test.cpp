// The scanner, turntable and print rows of the session through the
// subcommands: listed, described and run like any other command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_mesh/stl.hpp"
#include "support/ran.hpp"
#include "support/run_env.hpp"

namespace qv_cli {
namespace {

namespace fs = std::filesystem;
using qv_json::Value;

using qv_cli_test::cli;
using qv_cli_test::Ran;

// A cap like a one-tooth aligner shell: a closed solid made of an outer box
// and an inner box open at the bottom, joined along the rim.
void write_cap(const fs::path& path, float w, float d, float h, float wall) {
  std::vector<qv_mesh::Vec3f> v;
  // The first pass writes the outer box as vertices 0 to 7 and the second the cavity as 8 to 15.
  // With a width of 10 and a wall of 1 the cavity spans 1 to 9. Both boxes start at z = 0, so
  // their lower edges share a plane.
  for (int inner = 0; inner < 2; ++inner) {
    const float x0 = inner ? wall : 0, x1 = inner ? w - wall : w, y0 = inner ? wall : 0, y1 = inner ? d - wall : d;
    const float z1 = inner ? h - wall : h;
    for (float z : {0.0f, z1}) {
      // The four corners go counterclockwise seen from above, first at the bottom and then at the
      // top, so the corner above vertex k is k + 4. The face indices below rely on this order.
      v.push_back({x0, y0, z});
      v.push_back({x1, y0, z});
      v.push_back({x1, y1, z});
      v.push_back({x0, y1, z});
    }
  }
  std::vector<qv_mesh::Face> f;
  // Splits a four-sided face along its a-c diagonal. `flip` swaps the winding of both triangles,
  // which turns the normal round.
  auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t e, bool flip) {
    if (flip) {
      f.push_back({a, c, b});
      f.push_back({a, e, c});
    } else {
      f.push_back({a, b, c});
      f.push_back({a, c, e});
    }
  };
  for (uint32_t o : {0u, 8u}) {
    const bool flip = o == 8;  // the cavity faces inward
    quad(o + 4, o + 5, o + 6, o + 7, flip);  // top
    // The modulo joins the fourth side back to the first corner. No bottom face is made for either
    // box, since the rim below closes the gap between them.
    for (uint32_t i = 0; i < 4; ++i) quad(o + i, o + (i + 1) % 4, o + 4 + (i + 1) % 4, o + 4 + i, flip);
  }
  // Joins each outer bottom edge to the inner one, facing down. The solid then has 10 + 10 + 8 =
  // 28 triangles, and each edge is shared by two of them.
  for (uint32_t i = 0; i < 4; ++i) quad(i, 8 + i, 8 + (i + 1) % 4, (i + 1) % 4, false);  // rim
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  ASSERT_TRUE(qv_mesh::io::stl::write_binary(sink, qv_mesh::TriMesh(v, f)).has_value());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct DeviceRows : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test name together keep the folders of tests that run at the same
    // time apart.
    dir = fs::temp_directory_path() /
          ("qv-cli-rows-" + std::to_string(::getpid()) + "-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(DeviceRows, ListedAndDescribed) {
  Ran list = cli({"commands", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const Value rows = Value::parse(list.out);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["id"].get<std::string>());
  // A missing id gives `ids.size()`, one past the last row, so the check on `scan.devices` must
  // come before the positions are compared.
  auto at = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  ASSERT_LT(size_t(at("scan.devices")), ids.size());
  EXPECT_EQ(at("scan.devices"), at("view.set") + 1);
  // The device rows form one block, and their order is part of the test: a command added between
  // these two changes the 29.
  EXPECT_EQ(at("turntable.calibration"), at("scan.devices") + 29);
  EXPECT_EQ(at("print.profiles"), at("turntable.calibration") + 1);
  EXPECT_EQ(rows[at("scan.import")]["label"], "Import scan into the case");
  EXPECT_EQ(rows[at("scan.import")]["source"], "session");

  Ran d = cli({"describe", "scan.mesh-build", "--json"});
  ASSERT_EQ(d.status, 0) << d.err;
  const Value desc = Value::parse(d.out);
  EXPECT_EQ(desc["label"], "Build mesh");
  EXPECT_EQ(desc["doc_key"], "scan-cmd-mesh-build-doc");
  EXPECT_EQ(desc["params_schema"]["title"], "MeshBuildParams");
  EXPECT_EQ(desc["params_schema"]["required"][0], "resolution_mm");
}

TEST_F(DeviceRows, RunPreparesPlatesAndSearchesTurntables) {
  // The caps differ in width, 10 and 11, so the plates are made from two distinct parts.
  for (int i = 0; i < 2; ++i) write_cap(dir / ("cap" + std::to_string(i) + ".stl"), 10.0f + float(i), 8.0f, 7.0f, 1.0f);
  Value p{{"dir", dir.string()},        {"out_dir", (dir / "out").string()},
          {"layer_um", 100},             {"exposure_s", 2.5},
          {"bottom_exposure_s", 30.0},   {"bottom_layers", 3},
          {"rest_s", 1.0},               {"resin_name", "Dental LT Clear"},
          {"density_g_ml", 1.1}};
  // The device search runs with a timeout of zero and must still list the `sim` entry, so the test
  // needs no hardware and does not wait for any.
  Ran r = cli({"run", "--cmd", "turntable.devices={\"timeout_s\":0}", "--cmd",
               "print.prepare=" + qv_json::to_text(p, qv_json::Style::Compact).value()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value v = Value::parse(r.out);
  ASSERT_EQ(v["results"].size(), 2u);
  EXPECT_NE(qv_json::to_text(v["results"][0]["output"], qv_json::Style::Compact).value().find("\"sim\""),
            std::string::npos);
  const Value& summary = v["results"][1]["output"];
  EXPECT_EQ(summary["total"]["parts"], 2);
  const int64_t plates = summary["total"]["plates"].get<int64_t>();
  EXPECT_GE(plates, 1);
  for (int64_t i = 1; i <= plates; ++i) {
    // Plate numbers have at least two digits, as in `plate_01` and `plate_10`. How many plates
    // there are comes from the summary, so the test does not depend on how the parts are laid out.
    const std::string n = (i < 10 ? "plate_0" : "plate_") + std::to_string(i);
    EXPECT_GT(fs::file_size(dir / "out" / (n + ".goo")), 0u) << n;
    EXPECT_GT(fs::file_size(dir / "out" / (n + ".stl")), 0u) << n;
  }
  ASSERT_TRUE(fs::exists(dir / "out" / "summary.json"));
  std::ifstream f(dir / "out" / "summary.json");
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The summary on disk and the output of the command must be the same value, so a reader of
  // either gets the same numbers.
  EXPECT_EQ(Value::parse(text), summary);

  // A failure names the command and changes nothing.
  Ran bad = cli({"run", "--cmd", "scan.import"});
  EXPECT_EQ(bad.status, 1);
  // The message first gives the position and id of the command, added by `run`, and then the
  // command's own error with its code.
  EXPECT_EQ(bad.err, "error: --cmd 1 (scan.import): scan.import: failed: no-mesh: no mesh built yet\n");
}

}  // namespace
}  // namespace qv_cli
