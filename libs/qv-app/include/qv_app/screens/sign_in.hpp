#pragma once
// Small pieces of the Sign-in screen that need no window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_app::screens::sign_in {

inline constexpr double kRequestSeconds = 300.0;

// Whole seconds left of the browser request started at `start`.
uint64_t remaining(double start, double now);
// "MM:SS", at least two digits each.
std::string countdown(uint64_t seconds);
// What stands between "://" and the first "/" or "?" (port and user part
// kept); none without "://".
std::optional<std::string> url_host(std::string_view url);
// The trimmed "/etc/hostname", else HOSTNAME, else COMPUTERNAME, else "-".
std::string hostname();
std::string hostname(const std::filesystem::path& file);
// The first whitespace-separated word of a name, none when blank.
std::optional<std::string> first_word(std::string_view name);
// The issuer without trailing "/" followed by "/signup".
std::string signup_url(std::string_view issuer);

}  // namespace qv_app::screens::sign_in

namespace qv_app::screens::sign_in {

// The story panel's width for the window's width.
float story_width(float available);
// The card's width and its top below the column's top.
float card_width(float column_width);
float card_top(float column_height);

}  // namespace qv_app::screens::sign_in
