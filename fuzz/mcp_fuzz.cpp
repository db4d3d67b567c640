// One MCP input line through the server, on a fresh session each time:
// no line may crash or hang it, and every reply must be JSON that writes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/sandbox_host.hpp"
#include "qv_mcp/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The server loop cuts lines at '\n' and refuses broken UTF-8 before
  // handling them; do the same so each input is one line as served.
  if (line.find('\n') != std::string_view::npos || !qv_json::valid_utf8(line)) return 0;
  qv_fuzz::SandboxHost host;
  auto reply = qv_mcp::handle_line(host, line);
  if (reply && qv_mcp::detail::reply_text(*reply).empty()) std::abort();
  return 0;
}
