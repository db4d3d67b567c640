#pragma once
// The subcommands that work on a case: each gives success or one failure
// message, and prints to `out` only when it succeeds.
#include <expected>
#include <istream>
#include <ostream>
#include <string>

#include "qv_cli/cli.hpp"
#include "qv_cli/host.hpp"

namespace qv_cli {

using Outcome = std::expected<void, std::string>;

// The value as pretty JSON and a newline in one write; a failed write
// counts as success, a value that cannot be written as text fails.
Outcome print_json(std::ostream& out, const Value& v);

// The engine summary printed by `info` without inputs.
Value engine_summary(const host::CliHost& host);

Outcome cmd_info(const InfoArgs& a, std::ostream& out);
Outcome cmd_commands(const CommandsArgs& a, std::ostream& out);
Outcome cmd_describe(const DescribeArgs& a, std::ostream& out);
// Progress lines of long commands go to `err`. A command that stopped for a
// check (`aligners.auto` on tooth numbers in doubt) is no failure: the case
// is saved and printed, the reason goes to `err` and `status` becomes
// kExitStopped.
Outcome cmd_run(const RunArgs& a, std::ostream& out, std::ostream& err, int& status);
Outcome cmd_render(const RenderArgs& a, std::ostream& out);
Outcome cmd_mcp(const McpArgs& a, std::istream& in, std::ostream& out);

}  // namespace qv_cli
