// The scan and print windows in the real window, driven by xdotool only.
// Scan: a new empty case, the Scan button of the empty workspace, the scan
// window with the simulated scanner and turntable (listed when no real ones
// are), a pass, its surface and the scan imported into the case. Print: an
// exported case opened from Home, one plate prepared and saved, the file
// read back by the GOO reader.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "qv_json/json.hpp"
#include "qv_print/goo/goo.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_testkit/print_case.hpp"

// Last: it brings Xlib, whose macros clash with names above.
#include "journey_driver.hpp"

namespace {

using namespace quorvex_journey;

TEST(ScanJourney, AnEmptyCaseIsScannedOnTheSimulatedDevicesAndGetsItsScan) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "scripted clicks race the sanitised program's slow frames: the scan window's logic runs headless "
                  "there and this journey in the optimised tree";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("scan-journey");
  box.quiet_settings();
  Journey j = journey_in(box);

  quorvex_test::WindowOptions o;
  o.width = kWindowW + 100;
  o.height = kWindowH + 80;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  const auto started = Clock::now();
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  j.step_done("Home shown", started);

  auto t = Clock::now();
  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.type_into("Case ID", "SC-0001"));
  ASSERT_TRUE(j.type_into("Patient alias (pseudonymised)", "PAT-11"));
  ASSERT_TRUE(j.click("Button", "Create project"));
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", stretched(60s))) << j.w->log_text();
  ASSERT_TRUE(j.await_node("Button", "Scan"));
  j.step_done("Empty case, workspace", t);

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Scan"));
  // The simulated scanner is listed once the window has looked for scanners.
  ASSERT_TRUE(j.await_node("Button", "Simulated typodont (upper)"));
  ASSERT_TRUE(j.await_node("Button", "Connect"));
  ASSERT_TRUE(j.await_node("Button", "Simulated dual-axis turntable"));
  j.shot("scan-window");
  j.step_done("Scan window, simulated scanner listed", t);

  // The window's own buttons take the clicks over the workspace's 3D view.
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Connect"));
  ASSERT_TRUE(j.await_node("Button", "Disconnect"));
  j.step_done("Scanner connected", t);

  // A short hand-held pass, the surface, and the scan into the case.
  t = Clock::now();
  const auto start = j.await_node("Button", "Start");
  ASSERT_TRUE(start);
  ASSERT_TRUE(j.click("Button", "Start"));
  ASSERT_TRUE(j.await_node("Label", "Scanning"));
  // The acquisition's Stop is the one on Start's row (the turntable has one too).
  std::optional<Node> stop;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label == q("Stop") && std::abs(n.cy() - start->cy()) < 4) stop = n;
  ASSERT_TRUE(stop) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.move_to(stop->cx(), stop->cy()) && j.xdo({"click", "1"}));
  ASSERT_TRUE(j.click("Button", "Build the surface"));
  const auto import = j.await_node("Button", "Import into the case", 60s);
  ASSERT_TRUE(import);
  // The steps scroll: the wheel over them brings the Import button into view.
  auto in_view = [&] {
    auto n = j.find("Button", "Import into the case");
    auto steps = j.find("Group", "qv-scan-steps-scroll");
    return n && steps && n->y1 <= steps->y1;
  };
  if (!in_view()) {
    ASSERT_TRUE(j.move_to(import->cx(), import->cy() - 200));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(j.xdo({"click", "5"}));
    ASSERT_TRUE(j.await(in_view, stretched(10s))) << "Import into the case in view\n" << quorvex_test::read_file(j.access);
  }
  ASSERT_TRUE(j.click("Button", "Import into the case"));
  // The import closes the scan with a base in a job: on a loaded machine
  // that takes minutes, so the wait lasts while the job is shown running.
  const auto importing = [&] { return j.has_label_matching(std::regex("^\"Importing scans")); };
  j.await([&] { return j.find("Label", "In the case") || importing(); }, 20s);
  j.await([&] { return j.find("Label", "In the case") || !importing(); }, 600s);
  ASSERT_TRUE(j.await_node("Label", "In the case", 20s));
  EXPECT_TRUE(j.await_node("Label", "Scans imported\n1 scan added to the case."));
  j.step_done("Scanned and imported", t);

  // The scan is in the case: the window closes without a question.
  ASSERT_TRUE(j.click("Button", "Close the scan window"));
  EXPECT_TRUE(j.await([&] { return !j.find("Window", "qv-scan-popup"); }, 10s)) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.w->close());
  auto ended = j.w->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
}

// The case's aligners were exported beforehand (the test kit's staged lower
// arch, one aligner, exported at draft quality by quorvex-cli: through the
// window the sample case's export takes minutes). Then Home, Open project,
// the menu's Print step and its "Prepare print…", a first resin entered,
// one plate prepared and saved, and the saved file read back by the GOO
// reader.
TEST(PrintJourney, AnExportedCaseGetsOnePlatePreparedAndSaved) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the export beforehand and the slicing take minutes under the sanitisers: the print window's logic "
                  "runs headless there and this journey in the optimised tree";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("print-journey");
  box.quiet_settings();
  Journey j = journey_in(box);
  const fs::path answers = box.root / "zenity-answer";

  // The case and its export, made before the program starts and kept in the
  // build tree while their stamp (the fixture, this test binary that makes
  // it and the quorvex-cli binary that exports it) matches: the export alone
  // takes 15-70 s here. The journey works on a copy in its own home, the
  // export folder pointed there.
  auto t = Clock::now();
  const fs::path kept = fs::absolute("print-journey-case");
  std::error_code ec;
  const fs::path cli = QV_CLI_BINARY;
  std::string stamp = "v1 lower 6000 seed 3 stages 1 draft";
  for (const fs::path& b : {cli, fs::read_symlink("/proc/self/exe", ec)})
    stamp += " " + std::to_string(fs::file_size(b, ec)) + " " +
             std::to_string(fs::last_write_time(b, ec).time_since_epoch().count());
  if (quorvex_test::read_file(kept / "stamp.txt") != stamp) {
    fs::remove_all(kept, ec);
    fs::create_directories(kept);
    const auto state = qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 6'000, 3, 1});
    ASSERT_TRUE(qv_project::save(kept / "PR-0001.qvprj",
                                 qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", state)));
    const qv_json::Value params{{"dir", (kept / "export").string()}, {"quality", "draft"}, {"start_date", "2026-01-05"}};
    auto ran = qv_ui::run_child("env", {"HOME=" + box.home().string(), cli.string(), "run", "--in",
                                        (kept / "PR-0001.qvprj").string(), "--cmd",
                                        "aligners.output.export-all=" + params.dump(), "--save",
                                        (kept / "PR-0001.qvprj").string()},
                                64 << 20);
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_EQ(ran->exit_code, 0) << ran->out.substr(0, 4000);
    std::ofstream(kept / "stamp.txt") << stamp;
    j.step_done("Case made and exported (quorvex-cli)", t);
  }
  t = Clock::now();
  const fs::path project = box.home() / "Documents/PR-0001.qvprj";
  const fs::path exported = box.home() / "Documents/PR-0001-export";
  fs::copy(kept / "export", exported, fs::copy_options::recursive);
  {
    qv_project::ModuleCodecs codecs;
    qva_model::register_aligners_codec(codecs);
    auto loaded = qv_project::load(kept / "PR-0001.qvprj", codecs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto& state = loaded->project.state;
    auto s = *state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
    ASSERT_TRUE(s.export_dir);
    s.export_dir = exported.string();
    state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
    ASSERT_TRUE(qv_project::save(project, loaded->project));
  }
  j.step_done("Exported case copied", t);

  quorvex_test::WindowOptions o;
  o.width = kWindowW + 100;
  o.height = kWindowH + 80;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  t = Clock::now();
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  ASSERT_TRUE(j.await_node("Button", "Open project…"));
  j.step_done("Home shown", t);

  t = Clock::now();
  std::ofstream(answers, std::ios::trunc) << project.string() << "\n";
  ASSERT_TRUE(j.click("Button", "Open project…"));
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", stretched(60s))) << j.w->log_text();
  j.step_done("Exported case opened", t);

  // The Print step of the menu and its button.
  t = Clock::now();
  if (!j.find("Button", "Print")) {
    ASSERT_TRUE(j.click("Button", "Production"));
    ASSERT_TRUE(j.await_node("Button", "Print"));
  }
  ASSERT_TRUE(j.click("Button", "Print"));
  ASSERT_TRUE(j.click("Button", "Prepare print…"));
  ASSERT_TRUE(j.await_node("Window", "Print aligners", 30s));
  // A first print: the chosen aligner is listed, Prepare waits for a resin.
  ASSERT_TRUE(j.await_node("CheckBox", "INF 01"));
  EXPECT_TRUE(j.find("CheckBox", "INF 01")->selected);
  EXPECT_TRUE(j.await_node("Button", "Prepare the print", 5s, false));
  EXPECT_FALSE(j.find("Button", "Prepare the print")->enabled);
  j.shot("print-window-no-resin");
  j.step_done("Print window opened", t);

  // The resin's values, as the maker's sheet gives them.
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Enter your resin's values"));
  for (const auto& [field, value] : {std::pair{"Resin name", "Clear aligner"}, std::pair{"Layer height (mm)", "0.1"},
                                     std::pair{"Exposure of each layer (s)", "2.5"},
                                     std::pair{"Exposure of the first layers (s)", "30"},
                                     std::pair{"Number of first layers", "4"},
                                     std::pair{"Pause before each exposure (s)", "1"},
                                     std::pair{"Resin density (g/ml)", "1.1"}})
    ASSERT_TRUE(j.type_into(field, value)) << field;
  ASSERT_TRUE(j.click("Button", "Save resin values"));
  ASSERT_TRUE(j.await_node("Label", "Clear aligner"));
  j.shot("print-window-resin");
  j.step_done("Resin entered", t);

  // One plate, prepared and saved into the export folder.
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Prepare the print"));
  ASSERT_TRUE(j.await_node("Label", "Plate 1 of 1", 120s));
  ASSERT_TRUE(j.await_node("Button", "Save print files…", 20s));
  std::string layers;
  for (const auto& n : j.nodes()) {
    std::smatch m;
    if (n.role == "Label" && std::regex_search(n.label, m, std::regex("^\"Layers: ([0-9]+)\"$"))) layers = m[1];
  }
  ASSERT_FALSE(layers.empty()) << "the estimates give the layers\n" << quorvex_test::read_file(j.access);
  j.shot("print-window-ready");
  j.step_done("Plate prepared", t);

  // Save lies below the estimates: the results are scrolled to it with the
  // wheel, as the scroll bar beside them shows.
  t = Clock::now();
  const auto close = j.find("Button", "Close the print window");
  ASSERT_TRUE(close);
  const float card_bottom = float(kWindowH) - close->y0;  // the card is centred
  const auto plate = j.find("Label", "Plate 1 of 1");
  ASSERT_TRUE(plate);
  // One step of the wheel down over the results; false once they no longer move.
  auto wheel = [&] {
    const auto before = quorvex_test::read_file(j.access);
    EXPECT_TRUE(j.move_to(plate->cx() + 200, int(card_bottom) - 100) && j.xdo({"click", "5"}));
    return j.await([&] { return quorvex_test::read_file(j.access) != before; }, 1s);
  };
  std::optional<Node> save = j.find("Button", "Save print files…");
  for (int i = 0; i < 20 && !(save && save->y1 <= card_bottom) && wheel(); ++i) save = j.find("Button", "Save print files…");
  ASSERT_TRUE(save && save->y1 <= card_bottom) << quorvex_test::read_file(j.access);
  // The folder dialog (the stand-in zenity) answers with the USB stick.
  const fs::path usb = box.root / "usb";
  fs::create_directories(usb);
  std::ofstream(answers, std::ios::trunc) << usb.string() << "\n";
  ASSERT_TRUE(j.move_to(save->cx(), save->cy()) && j.xdo({"click", "1"}));
  const std::regex saved_text("^\"1 print files saved in ");
  ASSERT_TRUE(j.await([&] { return j.has_label_matching(saved_text); }, stretched(60s)))
      << "the plate's saved message\n" << quorvex_test::read_file(j.access);
  EXPECT_NE(quorvex_test::read_file(box.root / "zenity-args").find("--directory"), std::string::npos);
  for (int i = 0; i < 20 && wheel(); ++i) {
  }
  // The saved notice names the sandbox's folder.
  std::vector<quorvex_journey::Mask> masks;
  for (const auto& n : j.nodes())
    if (std::regex_search(n.label, saved_text)) masks.push_back({int(n.x0), int(n.y0), int(n.x1) + 1, int(n.y1) + 1});
  j.shot("print-window-saved", masks);
  j.step_done("Plate saved", t);

  // The saved plate as the GOO reader reads it: every layer the estimates
  // count, the printer's image size and name, the resin's values.
  const fs::path goo = usb / "plate_01.goo";
  ASSERT_TRUE(fs::exists(goo)) << quorvex_test::read_file(j.access);
  const std::string bytes = quorvex_test::read_file(goo);
  auto file = qv_print::goo::GooFile::parse({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(file) << file.error().message();
  const auto printer = qv_print::profile::saturn_4_ultra_16k();
  EXPECT_EQ(file->header.layer_count, uint32_t(std::stoul(layers)));
  EXPECT_EQ(file->layers.size(), file->header.layer_count);
  EXPECT_EQ(file->header.resolution_x, printer.resolution_x);
  EXPECT_EQ(file->header.resolution_y, printer.resolution_y);
  EXPECT_EQ(file->header.printer_name, "Saturn 4 Ultra 16K");
  EXPECT_EQ(file->header.profile_name, "Clear aligner");
  EXPECT_FLOAT_EQ(file->header.layer_mm, 0.1f);
  EXPECT_FLOAT_EQ(file->header.exposure_s, 2.5f);
  EXPECT_EQ(file->header.bottom_layers, 4u);
  std::printf("journey: plate_01.goo: %zu bytes, %u layers, %ux%u, %s\n", bytes.size(), file->header.layer_count,
              unsigned(file->header.resolution_x), unsigned(file->header.resolution_y), file->header.printer_name.c_str());

  // Closed and opened again, the window lists the aligner as sent with its
  // plate (the saved plate marks it); Escape closes it.
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Close the print window"));
  ASSERT_TRUE(j.await([&] { return !j.find("Window", "Print aligners"); }, 10s)) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.await([&] { auto u = j.find("Button", "Undo"); return u && u->enabled; }, 20s));
  ASSERT_TRUE(j.click("Button", "Prepare print…"));
  ASSERT_TRUE(j.await_node("Window", "Print aligners", 30s));
  EXPECT_TRUE(j.await_node("Label", "Sent to the printer"));
  const auto row = j.find("CheckBox", "INF 01");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->selected);  // only the ones still to print start chosen
  ASSERT_TRUE(j.w->key("Escape"));
  EXPECT_TRUE(j.await([&] { return !j.find("Window", "Print aligners"); }, 10s)) << quorvex_test::read_file(j.access);
  j.step_done("Opened again: sent; Escape", t);

  ASSERT_TRUE(j.w->close());
  auto ended = j.w->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
