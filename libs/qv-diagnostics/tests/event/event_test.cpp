#include "qv_diagnostics/event/event.hpp"

#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics::event {
namespace {

Event minimal() {
  Event e;
  e.id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  e.kind = Kind::Warning;
  e.at = "2026-01-02T03:04:05Z";
  e.source = Source::Scan;
  e.code = "scan.lost";
  e.message = "lost";
  return e;
}

TEST(Event, WritesEveryKeyAndReadsBack) {
  const Event e = minimal();
  const std::string json = to_json(e);
  EXPECT_EQ(json,
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"warning","at":"2026-01-02T03:04:05Z",)"
            R"("source":"scan","code":"scan.lost","message":"lost","command":null,"module":null,)"
            R"("backtrace":null,"log_tail":null,"context":null})");
  auto back = event_from_json(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, e);

  Event full = e;
  full.command = "case.import";
  full.context = qv_json::Value{{"n", 1}};
  auto again = event_from_json(to_json(full));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, full);
}

TEST(Event, ReadingRules) {
  const std::string base = R"("id":"x","kind":"error","at":"t","source":"app","code":"c","message":"m")";
  auto ok = event_from_json("{" + base + R"(,"extra":[1,2]} )");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->context);
  const std::string bad[] = {
      R"({"id":"x","kind":"fatal","at":"t","source":"app","code":"c","message":"m"})",
      R"({"id":"x","kind":"error","at":"t","source":"App","code":"c","message":"m"})",
      R"({"id":"x","kind":"error","at":"t","source":"app","code":"c"})",
      R"({"id":1,"kind":"error","at":"t","source":"app","code":"c","message":"m"})",
      "{" + base + "} x",
  };
  for (const auto& b : bad) EXPECT_FALSE(event_from_json(b)) << b;
}

TEST(Source, FromTargetAndName) {
  const std::pair<const char*, Source> targets[] = {
      {"qv_app::screens::home", Source::App},   {"qv-scan-ui", Source::Scan},
      {"qva_module::commands::auto", Source::Command}, {"qv_turntable", Source::Other},
      {"QV_APP", Source::Other},                {"", Source::Other},
      {"qva", Source::Other},                   {"qv_raster::band", Source::Render},
      {"qv_update::apply", Source::Update},
  };
  for (const auto& [t, s] : targets) EXPECT_EQ(source_from_target(t), s) << t;
  EXPECT_EQ(source_from_name("  export "), Source::Export);
  EXPECT_FALSE(source_from_name("Export"));
  EXPECT_FALSE(source_from_name(""));
}

TEST(AppInfo, InstallKinds) {
  EXPECT_EQ(install_kind_name(std::nullopt), "dev");
  EXPECT_EQ(install_kind_name("unknown"), "dev");
  EXPECT_EQ(install_kind_name("exe"), "setup");
  EXPECT_EQ(install_kind_name("deb"), "deb");
  EXPECT_FALSE(AppInfo::current().commit);
}

TEST(Platform, MachineFactsAndBody) {
  const Platform p = Platform::current();
  EXPECT_FALSE(p.os.empty());
  EXPECT_EQ(p.arch, "x86_64");
  EXPECT_TRUE(p.memory_mb && *p.memory_mb > 0);
  EXPECT_TRUE(p.cpus && *p.cpus > 0);
  EXPECT_EQ(memory_mb_of(1.5), 1536u);
  EXPECT_EQ(memory_mb_of(-1.0), 0u);
  EXPECT_EQ(memory_mb_of(1e30), UINT64_MAX);

  Platform bare{"Debian", "x86_64", "en", std::nullopt, std::nullopt, std::nullopt};
  ReportBody b{1, "id", "2026-01-02T03:04:05Z", AppInfo{"1.0", std::nullopt, "dev"}, bare, {minimal()}};
  const std::string j = to_json(b);
  EXPECT_TRUE(j.starts_with(R"({"schema":1,"install_id":"id","sent_at":"2026-01-02T03:04:05Z",)"
                            R"("app":{"version":"1.0","commit":null,"install_kind":"dev"},)"
                            R"("system":{"os":"Debian","arch":"x86_64","locale":"en","gpu":null,)"
                            R"("memory_mb":null,"cpus":null},"events":[{"id")"))
      << j;
}

}  // namespace
}  // namespace qv_diagnostics::event
