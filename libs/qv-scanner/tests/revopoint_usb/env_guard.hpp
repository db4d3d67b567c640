/*
 * The first set of a name records the value found there, or its absence, so repeated sets keep the
 * original; the destructor then writes each recorded value back or unsets the name.
 */
#pragma once
// Sets environment variables for one test and puts the old values back.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace qv_scanner::revopoint_usb::testing {

class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }
  void set(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.contains(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qv_scanner::revopoint_usb::testing
