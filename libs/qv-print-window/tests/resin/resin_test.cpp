// The resin values: the exact file text, the strict reader, the atomic
// store, and the form's number and field rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/capture.hpp"
#include "../support/popup.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print_window/form/form.hpp"
#include "qv_print_window/messages.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace {

using namespace qv_print_window;
using resin::Resin;
namespace fs = std::filesystem;

using popup_support::kResin;

// Binary mode keeps the bytes as they are on disk, which the exact comparisons need. A file that
// cannot be opened gives an empty string.
std::string slurp_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ResinFile, ExactTextAndStrictReader) {
  // The text uses short decimal forms: 0.05f is written as 0.05, a whole float keeps its ".0"
  // (30.0), and the integer fields have no point.
  Resin r = kResin;
  r.exposure_s = 0.05f;
  EXPECT_EQ(resin::to_text(r),
            "{\n  \"name\": \"Clear aligner\",\n  \"layer_um\": 50,\n  \"exposure_s\": 0.05,\n"
            "  \"bottom_exposure_s\": 30.0,\n  \"bottom_layers\": 4,\n  \"rest_s\": 1.0,\n  \"density_g_ml\": 1.1\n}");
  EXPECT_EQ(resin::from_text(resin::to_text(r)).value(), r);
  // JSON has no infinity, so the writer puts null, and the reader then refuses the text because
  // null is not a number.
  r.rest_s = std::numeric_limits<float>::infinity();
  EXPECT_NE(resin::to_text(r).find("\"rest_s\": null"), std::string::npos);
  EXPECT_FALSE(resin::from_text(resin::to_text(r)));

  const std::string ok = resin::to_text(kResin);
  // Swaps the first match of one piece of the good text. The piece must occur in it: otherwise
  // find gives npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    bool reads;
  };
  // Integer fields take no fraction and must fit 32 bits: 4294967295 reads, one more does not.
  // Reading checks form, not printer limits. An unknown key is ignored but a repeated known one is
  // refused, and only white space may follow the value. A plain array also reads if it has all
  // seven values in field order.
  const Case cases[] = {
      {with("\"layer_um\": 50", "\"layer_um\": 50.0"), false},
      {with("\"layer_um\": 50", "\"layer_um\": 4294967296"), false},
      {with("\"layer_um\": 50", "\"layer_um\": 4294967295"), true},
      {with("\"layer_um\": 50", "\"layer_um\": -1"), false},
      {with("\"rest_s\": 1.0", "\"rest_s\": \"1\""), false},
      {with("\"rest_s\": 1.0", "\"rest_s\": true"), false},
      {with("\"rest_s\": 1.0,\n", ""), false},
      {with("\"rest_s\": 1.0", "\"rest_s\": 1.0, \"rest_s\": 2.0"), false},
      {with("\"rest_s\": 1.0", "\"rest_s\": 1, \"colour\": \"blue\""), true},
      {ok + " x", false},
      {ok + " \n", true},
      {R"(["Clear aligner", 50, 2.5, 30, 4, 1, 1.1])", true},
      {R"(["Clear aligner", 50, 2.5, 30, 4, 1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resin::from_text(c.text).has_value(), c.reads) << c.text;
  EXPECT_EQ(resin::from_text(R"(["Clear aligner", 50, 2.5, 30, 4, 1, 1.1])").value(), kResin);
}

// A scratch folder named after the process, emptied before and after use. Two of them alive in one
// process would share the path and delete each other's files.
struct Folder {
  fs::path p = fs::temp_directory_path() / ("qv-pw-resin-" + std::to_string(::getpid()));
  Folder() { fs::remove_all(p); }
  ~Folder() { fs::remove_all(p); }
};

// Renames refused, everything else real.
struct NoRename : work::FileSystem {
  std::error_code create_directories(const fs::path& d) override { return work::os_files().create_directories(d); }
  std::expected<work::NewFile, std::error_code> create_temporary(const fs::path& t, std::string_view prefix) override {
    return work::os_files().create_temporary(t, prefix);
  }
  // Fails without touching either path, so the temporary is still there and the store has to
  // remove it.
  std::error_code rename(const fs::path&, const fs::path&) override {
    return std::make_error_code(std::errc::permission_denied);
  }
  std::error_code remove(const fs::path& p) override { return work::os_files().remove(p); }
  std::vector<std::string> files_in(const fs::path& d) override { return work::os_files().files_in(d); }
};

TEST(ResinStore, SavesAtomicallyAndReadsBackOrWarns) {
  Folder f;
  // None of these folders exist yet, so the first save must create them.
  const fs::path file = f.p / "config" / "quorvex" / "print-resin.json";
  resin::ResinStore store(file);
  capture::Log log;
  EXPECT_EQ(store.load(), std::nullopt);  // no file: silent
  ASSERT_TRUE(store.save(kResin));
  EXPECT_EQ(slurp_bytes(file), resin::to_text(kResin));
  EXPECT_FALSE(fs::exists(f.p / "config" / "quorvex" / "print-resin.json.tmp"));
  EXPECT_EQ(store.load(), kResin);
  // A refused rename keeps the old file and reports the error.
  NoRename nr;
  Resin other = kResin;
  other.name = "Other";
  // The store gets a plain pointer to nr, which therefore has to outlive it.
  auto failed = resin::ResinStore(file, &nr).save(other);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(store.load(), kResin);
  // Neither the missing file nor the refused save was logged; the save error reached the caller as
  // a return value only.
  EXPECT_TRUE(log.lines().empty());
  // A file without rest_s: no resin and one warning with the code.
  std::string damaged = resin::to_text(kResin);
  // Cuts the entire rest_s line, its comma and newline included, so the rest is still valid JSON
  // and the load fails on the absent field, not on syntax.
  damaged.erase(damaged.find("  \"rest_s\""), std::string("  \"rest_s\": 1.0,\n").size());
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before
  // load() reads it.
  std::ofstream(file, std::ios::binary) << damaged;
  EXPECT_EQ(store.load(), std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("code=print-resin-read"), std::string::npos) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("rest_s"), std::string::npos) << log.lines()[0];
  // Without a path nothing is kept.
  resin::ResinStore none;
  EXPECT_TRUE(none.save(kResin));
  EXPECT_EQ(none.load(), std::nullopt);
  EXPECT_EQ(kResin.job_settings().pwm, 255);
  EXPECT_EQ(kResin.job_settings().resin_name, "Clear aligner");
}

TEST(ResinStore, ALinkAtTheOldTemporaryNameIsNotWrittenThrough) {
  Folder f;
  const fs::path dir = f.p / "config" / "quorvex";
  fs::create_directories(dir);
  std::ofstream(f.p / "victim") << "precious";
  // The link sits at the store's path plus ".tmp". A save that opened that fixed name would follow
  // it and overwrite "victim".
  fs::create_symlink(f.p / "victim", dir / "print-resin.json.tmp");
  resin::ResinStore store(dir / "print-resin.json");
  ASSERT_TRUE(store.save(kResin));
  EXPECT_EQ(slurp_bytes(f.p / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir / "print-resin.json.tmp"));
  // symlink_status does not follow links, so this would fail if the link itself had been moved to
  // the final name.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "print-resin.json")));
  EXPECT_EQ(store.load(), kResin);
  // A refused rename leaves no temporary behind.
  NoRename nr;
  ASSERT_FALSE(resin::ResinStore(dir / "print-resin.json", &nr).save(kResin));
  size_t entries = 0;
  // Each comparison adds 0 or 1. Leaving out the planted link, only print-resin.json may remain; a
  // leftover temporary would make it 2.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "print-resin.json.tmp";
  EXPECT_EQ(entries, 1u);
}

TEST(ResinForm, NumbersAndFieldRules) {
  using namespace form;
  // A single comma works as the decimal point, and outer spaces and one sign are accepted. A comma
  // together with a point is refused instead of being guessed at, as are units, hex and non-finite
  // values.
  const std::pair<const char*, std::optional<float>> numbers[] = {
      {"0,05", 0.05f}, {" 0.05 ", 0.05f}, {"+4", 4.0f},  {"-1.5", -1.5f},        {"1e2", 100.0f},
      {"1,000.5", {}}, {"", {}},          {"inf", {}},   {"nan", {}},            {"1.2.3", {}},
      {"abc", {}},     {"+-1", {}},       {"2,5 s", {}}, {"0x10", std::nullopt}};
  for (const auto& [text, want] : numbers) EXPECT_EQ(number(text), want) << text;
  const std::pair<float, const char*> plains[] = {{0.05f, "0.05"}, {30.0f, "30"}, {1.1f, "1.1"}, {2.3456f, "2.346"}, {0.0f, "0"}};
  for (const auto& [v, want] : plains) EXPECT_EQ(plain(v), want) << v;

  const auto prof = qv_print::profile::saturn_4_ultra_16k();
  // Both ends of the range, 0.01 and 0.2, are allowed, and the error text below must name them
  // both.
  for (const char* ok : {"0,05", " 0.05", "0.2", "0.01"}) EXPECT_EQ(ResinForm::layer_error(ok, prof), std::nullopt) << ok;
  for (const char* bad : {"0.25", "0", "-0.05", "x"}) {
    auto e = ResinForm::layer_error(bad, prof);
    ASSERT_TRUE(e) << bad;
    EXPECT_NE(e->find("0.01"), std::string::npos) << *e;
    EXPECT_NE(e->find("0.2"), std::string::npos) << *e;
  }
  EXPECT_EQ(to_um(0.05f), 50u);
  EXPECT_EQ(to_um(0.07f), 70u);
  for (const char* ok : {"+4", "0", " 12 "}) EXPECT_EQ(count_error(ok), std::nullopt) << ok;
  // "4.0" is refused although it is whole, and 4294967296 is one more than 32 bits can hold.
  for (const char* bad : {"4.0", "-1", "+", "4294967296", ""}) EXPECT_TRUE(count_error(bad)) << bad;
  EXPECT_EQ(count("4294967295"), 4294967295u);
  // 31 characters pass and 32 do not. "Résine" is short enough but has a letter outside ASCII.
  EXPECT_EQ(name_error(std::string(31, 'a')), std::nullopt);
  EXPECT_TRUE(name_error(std::string(32, 'a')));
  EXPECT_TRUE(name_error("Résine"));
  EXPECT_TRUE(name_error("   "));
  EXPECT_TRUE(positive_error("inf"));
  EXPECT_TRUE(positive_error("0"));
  EXPECT_EQ(zero_or_more_error("0"), std::nullopt);

  Resin r = kResin;
  // The form shows 2.3456 as "2.346", and read() works from the shown text, so the resin comes
  // back as 2.346 and the last digit is lost.
  r.exposure_s = 2.3456f;
  ResinForm f = ResinForm::from_resin(r);
  EXPECT_EQ(f.exposure_s, "2.346");
  EXPECT_EQ(f.layer_mm, "0.05");
  f.name = "  Clear aligner  ";
  f.layer_mm = "0,05";
  const Resin got = f.read(prof).value();
  EXPECT_EQ(got.name, "Clear aligner");
  EXPECT_EQ(got.layer_um, 50u);
  EXPECT_EQ(got.exposure_s, 2.346f);
  EXPECT_EQ(ResinForm::from_resin(std::nullopt), ResinForm{});
  // An untouched form has empty fields, so it gives no resin rather than one made of zeros.
  EXPECT_EQ(ResinForm{}.read(prof), std::nullopt);
}

// The two help texts are the fields' tooltips, not lines under them: shown
// only once the pointer rests on the field, and kept in the record.
TEST(ResinForm, HelpTextsAreTooltips) {
  qv_ui::harness::Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  form::ResinForm f = form::ResinForm::from_resin(kResin);
  const auto prof = qv_print::profile::saturn_4_ultra_16k();
  auto draw = [&](qv_ui::Ui& ui) { f.show(ui, prof, true); };
  // Compares whole strings: help text painted in several pieces would not be found.
  auto painted = [](const qv_ui::harness::FrameResult& r, const std::string& text) {
    for (const auto& op : r.paint)
      if (op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text == text) return true;
    return false;
  };
  for (const char* key : {"print-form-bottom-exposure", "print-form-rest"}) {
    const std::string help = t(std::string(key) + "-help");
    // The pointer is kept outside the window, so no tooltip can be open in these frames.
    auto frames = h.run(qv_ui::harness::Script({600, 800}).leave().idle(), draw);
    const qv_ui::AccessNode* field = nullptr;
    for (const auto& n : frames.back().access.nodes())
      if (n.role == qv_ui::Role::TextField && n.label == t(key)) field = &n;
    ASSERT_TRUE(field) << key;
    EXPECT_EQ(field->hover_text, help);
    EXPECT_FALSE(painted(frames.back(), help)) << "no always-on line";
    qv_ui::harness::Script rest({600, 800});
    // field points into frames, so its rectangle must be taken before frames is assigned again
    // below. The idle frames let the pointer rest long enough for the tooltip to appear.
    rest.move_to(field->rect.center()).idle(30);
    frames = h.run(rest, draw);
    EXPECT_TRUE(painted(frames.back(), help)) << key;
  }
}

}  // namespace
