#pragma once
// The "qv-app" message domain: every text the application shell shows, in
// English and Italian, and the domains the desktop program registers at
// start.
#include <span>
#include <string_view>

#include "qv_i18n/i18n.hpp"

namespace qv_app {

// Creates and registers the domain on the first call (from any thread; a
// second caller waits); later calls only return it.
const qv_i18n::DomainLoader& loader();
// The built-in message files "en/qv-app.ftl" and "it/qv-app.ftl".
const qv_i18n::FileSource& assets();
// qv-app first, then qv-i18n, qv-ui, qva-module, qv-update and
// qv-diagnostics; a second call adds nothing.
void register_bundles();
// The keys the shell reaches only through tables and codes (sign-in
// errors, catalogue rows, documentation links, ...), in a fixed order and
// with repeats; for checks of the message files.
std::span<const std::string_view> runtime_keys();

}  // namespace qv_app
