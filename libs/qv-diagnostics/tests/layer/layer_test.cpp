#include "qv_diagnostics/layer/layer.hpp"

#include <gtest/gtest.h>

#include "../temp_dir.hpp"

namespace qv_diagnostics::layer {
namespace {

using testing::TempDir;

struct Logging {
  TempDir tmp;
  service::Diagnostics diag;
  std::shared_ptr<spdlog::logger> saved = spdlog::default_logger();

  explicit Logging(bool consent)
      : diag(service::Diagnostics::make(
            service::Config{tmp / "diagnostics", tmp / "logs", "https://x.example/r", event::AppInfo{"1", {}, "dev"},
                            event::Platform{"os", "x86_64", "en", {}, {}, {}},
                            sanitize::Sanitizer(std::nullopt, std::nullopt)},
            settings::Consent{consent, std::nullopt})) {
    auto logger = std::make_shared<spdlog::logger>("", std::make_shared<DiagSink>(diag));
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~Logging() { spdlog::set_default_logger(saved); }
  std::string last_line() const {
    auto lines = diag.recent_lines();
    return lines.empty() ? "" : lines.back().substr(13);  // after the time stamp
  }
};

TEST(Layer, OffLeavesEverythingAlone) {
  Logging l(false);
  log(spdlog::level::err, "qv_app::x", "boom");
  EXPECT_TRUE(l.diag.recent_lines().empty());
  EXPECT_EQ(l.diag.pending(), 0u);
}

TEST(Layer, LinesAndEvents) {
  Logging l(true);
  log(spdlog::level::err, "qv_diagnostics::send", "ignored");
  EXPECT_TRUE(l.diag.recent_lines().empty());

  log(spdlog::level::info, "qv_app::start", "hello", {{"n", 3}, {"path", Debug{"\"/tmp/x\""}}});
  EXPECT_EQ(l.last_line(), " INFO qv_app::start: hello n=3 path=/tmp/x");
  const std::string stamp = l.diag.recent_lines().back().substr(0, 13);
  EXPECT_EQ(stamp.size(), 13u);
  EXPECT_EQ(stamp[2], ':');
  EXPECT_EQ(stamp[8], '.');

  log(spdlog::level::warn, "qv_app::w", "plain");
  log(spdlog::level::warn, "qv_app::w", "flagged", {{"diag", "yes"}});
  EXPECT_EQ(l.diag.pending(), 0u);
  log(spdlog::level::warn, "qv_app::w", "flagged", {{"diag", true}});
  EXPECT_EQ(l.diag.pending(), 1u);
  log(spdlog::level::err, "qv_app::panic", "crash path", {{"crash", true}});
  EXPECT_EQ(l.diag.pending(), 1u);
  EXPECT_EQ(l.last_line(), "ERROR qv_app::panic: crash path");

  log(spdlog::level::err, "qv_app::e", "", {{"only", "x"}});
  EXPECT_EQ(l.last_line(), "ERROR qv_app::e:  only=x");

  log(spdlog::level::err, "qva_module::seg", "failed", {{"code", ""}, {"command", "aligners.segment"}});
  log(spdlog::level::err, "qv_app::e", "sourced", {{"source", "export"}, {"module", "m"}, {"code", "Custom Code"}});
  const auto q = l.diag.queued();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].kind, event::Kind::Warning);
  EXPECT_EQ(q[1].message, "");
  EXPECT_EQ(q[2].code, "qva-module.seg");
  EXPECT_EQ(q[2].module, "aligners");
  EXPECT_EQ(q[2].command, "aligners.segment");
  EXPECT_EQ(q[2].source, event::Source::Command);
  // The tail of an error ends with its own line.
  ASSERT_TRUE(q[2].log_tail);
  EXPECT_TRUE(q[2].log_tail->ends_with("ERROR qva_module::seg: failed")) << *q[2].log_tail;
  EXPECT_EQ(q[3].source, event::Source::Export);
  EXPECT_EQ(q[3].module, "m");
  EXPECT_EQ(q[3].code, "custom-code");

  // Plain spdlog calls: the logger name is the target, no fields.
  spdlog::logger plain("qv_project::save", spdlog::default_logger()->sinks().begin(),
                       spdlog::default_logger()->sinks().end());
  plain.error("disk {}", "full");
  EXPECT_EQ(l.diag.queued().back().code, "qv-project.save");
  EXPECT_EQ(l.diag.queued().back().source, event::Source::Project);
}

TEST(Layer, FieldRules) {
  Fields f;
  f.set("message", "\"quoted\"");
  f.set("code", "a");
  f.set("code", "");
  f.set("x", "1");
  f.set("diag", "true");
  f.set("diag", "TRUE");
  EXPECT_EQ(f.message, "\"quoted\"");
  EXPECT_EQ(f.code, "a");
  EXPECT_EQ(f.extra, " x=1");
  EXPECT_FALSE(f.diag);
  EXPECT_EQ(value_text("message", Debug{"\"m\""}), "\"m\"");
  EXPECT_EQ(value_text("p", Debug{"\"m\""}), "m");
  EXPECT_EQ(value_text("f", 1.5), "1.5");
  EXPECT_EQ(value_text("b", false), "false");
  EXPECT_EQ(code_of_target("qv_app::update"), "qv-app.update");
}

}  // namespace
}  // namespace qv_diagnostics::layer
