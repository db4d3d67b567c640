#pragma once
// The data of diagnostics: one recorded event, the builder a caller fills,
// the program and machine facts of every report and the upload body. The
// JSON form of an Event is also the content of every queue entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_diagnostics::event {

enum class Kind : uint8_t { Crash, Error, Warning, Session };

enum class Source : uint8_t {
  App,
  Workspace,
  Command,
  Job,
  Save,
  Project,
  Scan,
  Turntable,
  Update,
  Auth,
  Render,
  Import,
  Export,
  Other,
};

constexpr auto json_enum(qv_json::Tag<Kind>) {
  return qv_json::enumeration<Kind>(
      "Kind", {{Kind::Crash, "crash"}, {Kind::Error, "error"}, {Kind::Warning, "warning"}, {Kind::Session, "session"}});
}
constexpr auto json_enum(qv_json::Tag<Source>) {
  return qv_json::enumeration<Source>("Source", {{Source::App, "app"},
                                                 {Source::Workspace, "workspace"},
                                                 {Source::Command, "command"},
                                                 {Source::Job, "job"},
                                                 {Source::Save, "save"},
                                                 {Source::Project, "project"},
                                                 {Source::Scan, "scan"},
                                                 {Source::Turntable, "turntable"},
                                                 {Source::Update, "update"},
                                                 {Source::Auth, "auth"},
                                                 {Source::Render, "render"},
                                                 {Source::Import, "import"},
                                                 {Source::Export, "export"},
                                                 {Source::Other, "other"}});
}

// The source of a log target (a module path such as "qv_workspace::view").
Source source_from_target(std::string_view target);
// One of the fourteen names, white space around it ignored; case counts.
std::optional<Source> source_from_name(std::string_view name);

struct Event {
  std::string id;
  Kind kind = Kind::Error;
  std::string at;
  Source source = Source::Other;
  std::string code;
  std::string message;
  std::optional<std::string> command;
  std::optional<std::string> module;
  std::optional<std::string> backtrace;
  std::optional<std::string> log_tail;
  std::optional<qv_json::Value> context;

  bool operator==(const Event&) const = default;
};

// What a caller hands to the service; the service adds `id` and `at`.
struct NewEvent {
  Kind kind = Kind::Error;
  Source source = Source::Other;
  std::string code;
  std::string message;
  std::optional<std::string> command;
  std::optional<std::string> module;
  std::optional<std::string> backtrace;
  std::optional<std::string> log_tail;
  std::optional<qv_json::Value> context;

  static NewEvent make(Kind kind, Source source, std::string_view code, std::string message) {
    NewEvent e;
    e.kind = kind;
    e.source = source;
    e.code = std::string(code);
    e.message = std::move(message);
    return e;
  }
  NewEvent&& with_context(qv_json::Value v) && {
    context = std::move(v);
    return std::move(*this);
  }
};

struct AppInfo {
  std::string version;
  std::optional<std::string> commit;
  std::optional<std::string> install_kind;

  // The running program; `installation` is the installation kind the
  // updater detected ("deb", "exe", ...), none when it was not recognised.
  static AppInfo current(std::optional<std::string_view> installation = std::nullopt);
};

// The report name of an installation kind ("exe" -> "setup"; unknown -> "dev").
std::string install_kind_name(std::optional<std::string_view> installation);

struct Gpu {
  std::string backend;
  std::string name;
  std::string driver;
};

struct Platform {
  std::string os;
  std::string arch;
  std::string locale;
  std::optional<Gpu> gpu;
  std::optional<uint64_t> memory_mb;
  std::optional<uint32_t> cpus;

  static Platform current(std::optional<Gpu> gpu = std::nullopt);
};

// "it" while Italian is the interface language, else "en".
std::string current_locale();
// Total GiB as whole MiB: toward zero, 0 when not positive, saturating.
uint64_t memory_mb_of(double total_gib);

struct ReportBody {
  uint32_t schema = 1;
  std::string install_id;
  std::string sent_at;
  AppInfo app;
  Platform system;
  std::vector<Event> events;
};

inline auto json_record(qv_json::Tag<Event>) {
  using qv_json::field;
  using qv_json::field_or_empty;
  return qv_json::record_objects_only<Event>(
      "Event", field("id", &Event::id), field("kind", &Event::kind), field("at", &Event::at),
      field("source", &Event::source), field("code", &Event::code), field("message", &Event::message),
      field_or_empty("command", &Event::command), field_or_empty("module", &Event::module),
      field_or_empty("backtrace", &Event::backtrace), field_or_empty("log_tail", &Event::log_tail),
      field_or_empty("context", &Event::context));
}
inline auto json_record(qv_json::Tag<AppInfo>) {
  using qv_json::field;
  return qv_json::record_objects_only<AppInfo>("AppInfo", field("version", &AppInfo::version),
                                               field("commit", &AppInfo::commit),
                                               field("install_kind", &AppInfo::install_kind));
}
inline auto json_record(qv_json::Tag<Gpu>) {
  using qv_json::field;
  return qv_json::record_objects_only<Gpu>("Gpu", field("backend", &Gpu::backend), field("name", &Gpu::name),
                                           field("driver", &Gpu::driver));
}
inline auto json_record(qv_json::Tag<Platform>) {
  using qv_json::field;
  return qv_json::record_objects_only<Platform>("Platform", field("os", &Platform::os), field("arch", &Platform::arch),
                                                field("locale", &Platform::locale), field("gpu", &Platform::gpu),
                                                field("memory_mb", &Platform::memory_mb),
                                                field("cpus", &Platform::cpus));
}
inline auto json_record(qv_json::Tag<ReportBody>) {
  using qv_json::field;
  return qv_json::record_objects_only<ReportBody>(
      "ReportBody", field("schema", &ReportBody::schema), field("install_id", &ReportBody::install_id),
      field("sent_at", &ReportBody::sent_at), field("app", &ReportBody::app), field("system", &ReportBody::system),
      field("events", &ReportBody::events));
}

// Compact JSON, every key present (absent optionals as null).
std::string to_json(const Event& e);
std::string to_json(const ReportBody& b);
// An Event from JSON bytes: the six required keys, the rest optional,
// unknown keys ignored; the reason otherwise.
std::expected<Event, std::string> event_from_json(std::string_view bytes);

}  // namespace qv_diagnostics::event
