#include "qv_diagnostics/layer/layer.hpp"

#include <ctime>

#include "qv_base/numtext.hpp"

namespace qv_diagnostics::layer {
namespace {

thread_local const Current* t_current = nullptr;

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

const char* level_text(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    default: return "ERROR";
  }
}

}  // namespace

const Current* current() { return t_current; }

void Fields::set(std::string_view name, std::string_view value) {
  if (name == "message") {
    message = std::string(value);
  } else if (name == "code" || name == "command" || name == "module" || name == "source") {
    if (value.empty()) return;
    auto& f = name == "code" ? code : name == "command" ? command : name == "module" ? module : source;
    f = std::string(value);
  } else if (name == "diag") {
    diag = value == "true";
  } else if (name == "crash") {
    crash = value == "true";
  } else {
    extra += ' ';
    extra += name;
    extra += '=';
    extra += value;
  }
}

std::string value_text(std::string_view name, const FieldValue& v) {
  struct Visit {
    std::string_view name;
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(const char* s) const { return s ? std::string(s) : std::string(); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(int i) const { return std::to_string(i); }
    std::string operator()(double d) const { return qv_base::num_plain(d); }
    std::string operator()(Debug d) const {
      return name == "message" ? std::string(d.text) : std::string(trim_quotes(d.text));
    }
  };
  return std::visit(Visit{name}, v);
}

std::string code_of_target(std::string_view target) {
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target.substr(i, 2) == "::") {
      out += '.';
      ++i;
    } else {
      out += target[i] == '_' ? '-' : target[i];
    }
  }
  return out;
}

void log(spdlog::level::level_enum level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
  auto def = spdlog::default_logger();
  if (!def || !def->should_log(level)) return;
  spdlog::logger logger(std::string(target), def->sinks().begin(), def->sinks().end());
  logger.set_level(def->level());
  std::string text(message);
  for (const auto& f : fields) {
    text += ' ';
    text += f.name;
    text += '=';
    text += value_text(f.name, f.value);
  }
  const Current current{message, fields};
  const Current* saved = t_current;
  t_current = &current;
  logger.log(level, "{}", text);
  t_current = saved;
}

void DiagSink::log(const spdlog::details::log_msg& msg) {
  if (!diag_.enabled()) return;
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  if (target.starts_with("qv_diagnostics")) return;

  Fields f;
  if (t_current) {
    f.set("message", t_current->message);
    for (const auto& fld : t_current->fields) f.set(fld.name, value_text(fld.name, fld.value));
  } else {
    f.set("message", std::string_view(msg.payload.data(), msg.payload.size()));
  }

  const auto since = msg.time.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  std::string line = stamp;
  line += ' ';
  line += level_text(msg.level);
  line += ' ';
  line += target;
  line += ": ";
  line += f.message;
  line += f.extra;
  diag_.push_log_line(line);

  const bool error = msg.level == spdlog::level::err || msg.level == spdlog::level::critical;
  const bool warn = msg.level == spdlog::level::warn;
  if (f.crash || !(error || (warn && f.diag))) return;

  std::optional<event::Source> source;
  if (f.source) source = event::source_from_name(*f.source);
  if (!source) source = event::source_from_target(target);
  std::optional<std::string> module = f.module;
  if (!module && target.starts_with("qva_")) module = "aligners";
  auto e = event::NewEvent::make(error ? event::Kind::Error : event::Kind::Warning, *source,
                                 f.code ? *f.code : code_of_target(target), f.message);
  e.command = f.command;
  e.module = module;
  diag_.record(std::move(e));
}

}  // namespace qv_diagnostics::layer
