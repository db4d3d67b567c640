/*
 * Builds the JSON schema of an enum, with one constant string per variant, and appends numbers and
 * quoted strings to debug text.
 */
#include "qva_model/describe.hpp"

#include "qv_base/numtext.hpp"

namespace qva_model {

qv_json::Value enum_schema_of(std::string_view description,
                              const std::vector<std::pair<std::string_view, std::string_view>>& variants,
                              bool nullable) {
  qv_json::Value one_of = qv_json::Value::array();
  for (const auto& [text, desc] : variants)
    one_of.push_back({{"type", "string"}, {"const", std::string(text)}, {"description", std::string(desc)}});
  // oneOf needs exactly one matching branch, and no string constant matches null, so null gets its
  // own.
  if (nullable) one_of.push_back({{"type", "null"}});
  return {{"oneOf", std::move(one_of)}, {"description", std::string(description)}};
}

void debug_number(std::string& out, double v) { out += qv_base::num_debug(v); }
void debug_quoted(std::string& out, std::string_view s) { out += qv_json::quoted(s); }

}  // namespace qva_model
