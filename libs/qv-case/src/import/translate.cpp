/*
 * Looks up a message key through qv_i18n and fills in its named arguments.
 */
#include "translate.hpp"

#include "qv_i18n/i18n.hpp"

namespace qv_case::import::detail {

std::string translate(std::string_view key, const Args& args) {
  return qv_i18n::tr_args(key, std::span<const std::pair<std::string, std::string>>(args));
}

}  // namespace qv_case::import::detail
