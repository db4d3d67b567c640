#pragma once
// The "qv-workspace" text domain: every text the workspace shows.
#include "qv_i18n/i18n.hpp"

namespace qv_workspace {

// Creates and registers the domain on the first call (from any thread);
// later calls only return it.
const qv_i18n::DomainLoader& loader();
// The built-in message files ("en/qv-workspace.ftl", "it/qv-workspace.ftl").
const qv_i18n::FileSource& assets();

}  // namespace qv_workspace
