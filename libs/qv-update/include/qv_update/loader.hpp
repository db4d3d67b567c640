#pragma once
// The "qv-update" text domain: the command labels and error messages.
#include "qv_i18n/i18n.hpp"

namespace qv_update {

// The domain's loader, registered with the text registry on the first call
// (from any thread; later calls only return it).
const qv_i18n::DomainLoader& loader();

// The built-in message files, by relative path ("en/qv-update.ftl"; a
// backslash counts as a slash); nothing for any other path.
const qv_i18n::FileSource& message_files();

}  // namespace qv_update
