/*
 * Registers the embedded translation files under "qv-workspace" on the first loader() call; later
 * calls reuse that loader.
 */
#include "qv_workspace/loader.hpp"

#include "qv_workspace_ftl.hpp"

namespace qv_workspace {

const qv_i18n::FileSource& assets() { return ftl_files(); }

const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-workspace", ftl_files());
  return l;
}

}  // namespace qv_workspace
