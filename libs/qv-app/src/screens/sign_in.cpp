/*
 * Works out the texts and sizes the sign-in screen shows, without drawing or keeping state. Most
 * helpers depend only on their arguments; the workstation name also reads a file and then the
 * environment.
 */
#include "qv_app/screens/sign_in.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>

#include "qv_json/json.hpp"

#include "qv_diagnostics/sanitize/sanitize.hpp"

namespace qv_app::screens::sign_in {

uint64_t remaining(double start, double now) {
  const double left = std::max(start + kRequestSeconds - now, 0.0);
  // The negated test also catches NaN, which std::max lets through here. Casting NaN, or 2^64 and
  // above, to uint64_t would be undefined.
  if (!(left < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(left);
}

// Minutes are not folded into hours: 3725 seconds gives "62:05".
std::string countdown(uint64_t seconds) { return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60); }

std::optional<std::string> url_host(std::string_view url) {
  const size_t p = url.find("://");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find("://"));
  return std::string(rest.substr(0, rest.find_first_of("/?")));
}

std::string hostname(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (f) {
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    if (qv_json::valid_utf8(text)) {
      const auto t = qv_diagnostics::sanitize::trim(text);
      if (!t.empty()) return std::string(t);
    }
  }
  for (const char* var : {"HOSTNAME", "COMPUTERNAME"})
    if (const char* v = std::getenv(var); v && qv_json::valid_utf8(v)) return v;
  return "-";
}

std::string hostname() { return hostname("/etc/hostname"); }

std::optional<std::string> first_word(std::string_view name) {
  namespace san = qv_diagnostics::sanitize;
  const std::string_view t = san::trim(name);
  if (t.empty()) return std::nullopt;
  // The first run up to a white-space character (Unicode).
  for (size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    // The lead byte gives the length of the UTF-8 character, so multi-byte spaces are tested
    // whole. A character that trims to nothing is white space and ends the word.
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (!san::trim(t.substr(i, len)).size()) return std::string(t.substr(0, i));
    i += len;
  }
  return std::string(t);
}

std::string signup_url(std::string_view issuer) {
  while (!issuer.empty() && issuer.back() == '/') issuer.remove_suffix(1);
  return std::string(issuer) + "/signup";
}

}  // namespace qv_app::screens::sign_in

namespace qv_app::screens::sign_in {

// The clamp holds 420 below a width of about 984 and 820 above about 1920.
float story_width(float available) { return std::clamp(0.427f * available, 420.0f, 820.0f); }
float card_width(float column_width) { return std::min(column_width - 48.0f, 480.0f); }
float card_top(float column_height) { return std::max(0.24f * column_height, 60.0f); }

}  // namespace qv_app::screens::sign_in
