#pragma once
// The command line of quorvex-cli: the parsed records of its nine
// subcommands, the parser (CLI11) with the program's help texts, and the
// entry point that dispatches a parsed command line.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/version.hpp"
#include "qv_cli/inputs.hpp"
#include "qv_control/protocol.hpp"

namespace qv_cli {

// The build-wide version: the same text the session writes into manifests.
inline constexpr std::string_view kVersion = qv_base::kVersion;
inline constexpr std::string_view kBridgeProtocol = qv_control::kProtocol;

struct InfoArgs {
  Inputs inputs;
};
struct CommandsArgs {
  bool json = false;
};
struct DescribeArgs {
  std::string id;
  bool json = false;
};
struct RunArgs {
  Script script;
  std::optional<std::string> save;
  bool print = false;
};
struct RenderArgs {
  Script script;
  std::string view = "occlusal";
  std::string out;
  std::string size = "1024x768";
  bool wireframe = false;
  uint32_t supersample = 2;
  std::vector<std::string> visible;
  std::optional<std::string> background;
  std::string model = "teeth";
  std::optional<uint32_t> stage;
};
struct McpArgs {
  std::optional<std::string> connect;
};
struct AppArgs {
  bool print_path = false;
  std::vector<std::string> args;
};
struct LicenceArgs {
  bool third_party = false;
};
struct UpdateArgs {
  bool check = false;
};

using Cmd = std::variant<InfoArgs, CommandsArgs, DescribeArgs, RunArgs, RenderArgs, McpArgs, AppArgs, LicenceArgs,
                         UpdateArgs>;

struct Cli {
  std::optional<Cmd> cmd;
};

// The parser ended the run itself: help, version or a malformed command
// line. `out` and `err` are what it prints; `status` is 0 or 2.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the arguments after the program name.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);
// The short top-level help (what -h shows).
std::string top_help();

// The exit status of `run` when a command stopped for a check and the case
// was kept (and saved with --save); 1 is an error, 2 a malformed command line.
inline constexpr int kExitStopped = 3;

// Runs one command line: parses, dispatches and prints; the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
int main(int argc, char** argv);

}  // namespace qv_cli
