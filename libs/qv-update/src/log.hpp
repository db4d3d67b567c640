#pragma once
// Log events of the updater carry their module path as the logger name
// ("qv_update::download") over the sinks of the program's default logger.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace qv_update::log {

inline std::shared_ptr<spdlog::logger> target(std::string_view name) {
  return spdlog::default_logger()->clone(std::string(name));
}

inline void info(std::string_view name, const std::string& text) { target(name)->info(text); }
inline void warn(std::string_view name, const std::string& text) { target(name)->warn(text); }

}  // namespace qv_update::log
