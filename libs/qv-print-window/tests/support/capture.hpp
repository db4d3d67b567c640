/*
 * Adds a sink to spdlog's default logger for the lifetime of a Log. Each message becomes one
 * string, the logger name, a space and the payload, which tests can search; the level is not kept.
 */
#pragma once
// Records what is logged through the default logger while it lives.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture {

class Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    lines.emplace_back(std::string(m.logger_name.data(), m.logger_name.size()) + " " +
                       std::string(m.payload.data(), m.payload.size()));
  }
  void flush_() override {}
};

struct Log {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  Log() { spdlog::default_logger()->sinks().push_back(sink); }
  ~Log() {
    auto& s = spdlog::default_logger()->sinks();
    // Compares pointers, so only this Log's sink goes and others stay attached.
    std::erase(s, std::static_pointer_cast<spdlog::sinks::sink>(sink));
  }
  std::vector<std::string> lines() {
    std::lock_guard l(mutex_);
    return sink->lines;
  }

 private:
  std::mutex mutex_;
};

}  // namespace capture
