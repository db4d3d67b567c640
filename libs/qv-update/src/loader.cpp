/*
 * Registers the embedded message files under "qv-update" on first use and returns that same loader
 * afterwards.
 */
#include "qv_update/loader.hpp"

#include "qv_update_ftl.hpp"

namespace qv_update {

const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-update", ftl_files());
  return l;
}

const qv_i18n::FileSource& message_files() { return ftl_files(); }

}  // namespace qv_update
