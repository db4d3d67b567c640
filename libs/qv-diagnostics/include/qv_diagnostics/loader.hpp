#pragma once
// The "qv-diagnostics" text domain: the labels and help texts of the
// app.diagnostics.* and app.settings.* commands.
#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics {

// Creates and registers the domain on the first call (from any thread);
// later calls only return it.
const qv_i18n::DomainLoader& loader();
// The built-in message files ("en/qv-diagnostics.ftl", "it/qv-diagnostics.ftl").
const qv_i18n::FileSource& assets();

}  // namespace qv_diagnostics
