#pragma once
// Small pieces of the Sign-in screen that need no window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_app::screens::sign_in {

inline constexpr double kRequestSeconds = 300.0;

// Whole seconds left of the browser request started at `start`.
uint64_t remaining(double start, double now);
// "MM:SS", at least two digits each.
std::string countdown(uint64_t seconds);
// The host (and port) of an address; empty without "://".
std::string url_host(std::string_view url);
// "/etc/hostname", else HOSTNAME, else COMPUTERNAME, else empty.
std::string hostname();
// The first whitespace-separated word of a name, none when blank.
std::optional<std::string> first_word(std::string_view name);
// The issuer without trailing "/" followed by "/signup".
std::string signup_url(std::string_view issuer);

}  // namespace qv_app::screens::sign_in
