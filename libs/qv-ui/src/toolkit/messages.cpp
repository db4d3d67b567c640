/*
 * Registers the embedded "qv-ui" messages once, on first use; tr() ensures this before it looks a
 * key up.
 */
#include "qv_ui/toolkit/messages.hpp"

#include "qv_ui_ftl.hpp"

namespace qv_ui {

const qv_i18n::FileSource& message_files() { return ftl_files(); }

const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-ui", ftl_files());
  return l;
}

std::string tr(std::string_view key) {
  loader();
  return qv_i18n::tr(key);
}

}  // namespace qv_ui
