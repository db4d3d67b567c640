#pragma once
// The "qv-ui" message domain: the shared widgets' own texts in English and
// Italian, registered with the translation registry on first use.
#include <string>
#include <string_view>

#include "qv_i18n/i18n.hpp"

namespace qv_ui {

const qv_i18n::FileSource& message_files();
const qv_i18n::DomainLoader& loader();
// The registry's translation of `key` (any registered domain), the domain
// registered first; a key no domain has comes back unchanged.
std::string tr(std::string_view key);

}  // namespace qv_ui
