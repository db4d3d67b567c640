#include "qv_diagnostics/loader.hpp"

#include "qv_diagnostics_ftl.hpp"

namespace qv_diagnostics {

const qv_i18n::FileSource& assets() { return ftl_files(); }

const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-diagnostics", ftl_files());
  return l;
}

}  // namespace qv_diagnostics
