// Command parameters: the first line names a built-in command, the rest is
// its JSON parameters, run on a fresh session. Commands that name files are
// left out. A refusal must leave the case as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/file_commands.hpp"
#include "qv_session/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string id(in.substr(0, nl));
  if (qv_fuzz::touches_files(id)) return 0;
  auto params = qv_json::parse(in.substr(nl + 1));
  if (!params) return 0;
  qv_session::Session s;
  auto summary = [&s] {
    auto text = qv_json::to_text(s.inspect(std::nullopt).value_or(qv_json::Value()));
    return text ? *text : std::string();
  };
  const std::string before = summary();
  auto r = s.execute(id, std::move(*params));
  if (!r && summary() != before) std::abort();
  return 0;
}
