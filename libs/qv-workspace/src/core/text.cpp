/*
 * Looks up translated texts by key and forwards workspace log events to the diagnostics layer.
 * Both lookups call the loader before they ask the translation library.
 */
#include "qv_workspace/core/text.hpp"

#include <spdlog/spdlog.h>

#include "qv_diagnostics/layer/layer.hpp"
#include "qv_workspace/core/log.hpp"
#include "qv_workspace/loader.hpp"

namespace qv_workspace {

std::string t(std::string_view key) {
  (void)loader();
  return qv_i18n::tr(key);
}

std::string t_args(std::string_view key, std::initializer_list<qv_i18n::Arg> args) {
  (void)loader();
  return qv_i18n::tr_args(key, args);
}

void log_to_diagnostics(const LogEvent& e) {
  namespace layer = qv_diagnostics::layer;
  // A level other than Warning is logged as an error.
  const auto level = e.level == LogEvent::Level::Warning ? spdlog::level::warn : spdlog::level::err;
  // These views borrow from the event, which outlives the log call.
  const std::string_view command = e.command ? std::string_view(*e.command) : std::string_view();
  const std::string_view module = e.module ? std::string_view(*e.module) : std::string_view();
  // Optional fields are left out instead of being logged empty. The command is written only beside
  // a module; otherwise the event goes out without it.
  if (e.command && e.module) {
    layer::log(level, "qv_workspace", e.message,
               {{"code", std::string_view(e.code)}, {"source", std::string_view(e.source)}, {"command", command},
                {"module", module}, {"diag", e.diag}});
  } else if (e.module) {
    layer::log(level, "qv_workspace", e.message,
               {{"code", std::string_view(e.code)}, {"source", std::string_view(e.source)}, {"module", module},
                {"diag", e.diag}});
  } else {
    layer::log(level, "qv_workspace", e.message,
               {{"code", std::string_view(e.code)}, {"source", std::string_view(e.source)}, {"diag", e.diag}});
  }
}

}  // namespace qv_workspace
