#pragma once
// The entry of the desktop program: the command line, the start-up order,
// the window and its frame loop, and the exit status.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv_app::start {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr int kWindowWidth = 1600;
inline constexpr int kWindowHeight = 960;
inline constexpr int kMinWidth = 1280;
inline constexpr int kMinHeight = 800;
inline constexpr std::string_view kAppId = "com.quorvex.Quorvex";
inline constexpr std::string_view kClientId = "quorvex-desktop";

// A port: decimal digits with an optional leading '+', at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);
// The `--control` port of the arguments after the program name (none when
// not given), or the message of the bad command line.
std::expected<std::optional<uint16_t>, std::string> parse_args(std::span<const std::string> args);

// Whether the arguments ask for the usage ("--help" or "-h"), which is
// printed instead of starting.
bool wants_help(std::span<const std::string> args);
std::string_view usage();

// Seams of a run for tests and the benchmark.
struct RunHooks {
  // After the first frame is on the screen; returning true closes the
  // window as a user would.
  std::function<bool()> first_frame;
};

// The whole program; its exit status.
int run(std::span<const std::string> args, const RunHooks& hooks = {});

}  // namespace qv_app::start
