#pragma once
// Log capture: an spdlog sink that, while diagnostics are on, copies every
// log record as one line into the service's ring of recent lines and turns
// errors and warnings flagged diag=true into diagnostic events. The logger
// name is the record's target (a module path such as "qv_update::apply").
//
// spdlog has no named fields; `log` below is the thin facade that carries
// them: the sink reads them from the logging thread, the other sinks get
// them appended to the message as " name=value".
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "qv_diagnostics/service/service.hpp"

namespace qv_diagnostics::layer {

// A value written in its debug form ("\"a path\""): quotes around it are
// dropped for every field but "message".
struct Debug {
  std::string_view text;
};
using FieldValue = std::variant<std::string_view, const char*, bool, int64_t, uint64_t, int, double, Debug>;
struct Field {
  std::string_view name;
  FieldValue value;
};

// The fields of one record, as the sink collects them.
struct Fields {
  std::string message;
  std::string extra;
  std::optional<std::string> code, command, module, source;
  bool diag = false;
  bool crash = false;

  void set(std::string_view name, std::string_view value);
};

// The message and fields of the record that `log` is handing to the sinks
// on this thread; null for records logged through spdlog directly. Sinks
// that lay fields out themselves read them here.
struct Current {
  std::string_view message;
  std::initializer_list<Field> fields;
};
const Current* current();

// The text a value is stored as.
std::string value_text(std::string_view name, const FieldValue& v);

// "qv_app::update" -> "qv-app.update"
std::string code_of_target(std::string_view target);

// Logs through the default logger's sinks with `target` as logger name.
void log(spdlog::level::level_enum level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

class DiagSink final : public spdlog::sinks::sink {
 public:
  explicit DiagSink(service::Diagnostics diagnostics) : diag_(std::move(diagnostics)) {}
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  service::Diagnostics diag_;
};

}  // namespace qv_diagnostics::layer
