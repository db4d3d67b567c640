#include "qv_app/loader.hpp"

#include "qv_app_ftl.hpp"
#include "qv_diagnostics/loader.hpp"
#include "qv_ui/toolkit/messages.hpp"
#include "qv_update/loader.hpp"
#include "qva_module/module.hpp"

namespace qv_app {

const qv_i18n::FileSource& assets() { return ftl_files(); }

const qv_i18n::DomainLoader& loader() {
  // A rejected embedded file stops the program (register_embedded's fault).
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-app", ftl_files());
  return l;
}

void register_bundles() {
  (void)loader();
  (void)qv_i18n::loader();
  (void)qv_ui::loader();
  (void)qva_module::loader();
  (void)qv_update::loader();
  (void)qv_diagnostics::loader();
}

namespace {

constexpr std::string_view kRuntimeKeys[] = {
    // sign-in error codes, in code order
    "auth-error-invalid-issuer", "auth-error-network", "auth-error-timeout", "auth-error-discovery-failed",
    "auth-error-listener-failed", "auth-error-callback-invalid", "auth-error-access-denied",
    "auth-error-server-rejected", "auth-error-invalid-grant", "auth-error-token-invalid", "auth-error-clock",
    "auth-error-cancelled", "auth-error-storage-unavailable", "auth-error-not-signed-in", "auth-error-internal",
    // planned catalogue rows: name, description, status
    "module-model-builder", "module-model-builder-desc", "module-status-planned", "module-splint",
    "module-splint-desc", "module-status-planned", "module-crown-bridge", "module-crown-bridge-desc",
    "module-status-planned", "module-implant", "module-implant-desc", "module-status-planned",
    // descriptions of installed modules
    "module-aligners-desc", "module-generic-desc",
    // documentation links of the Support screen
    "doc-getting-started", "doc-getting-started-desc", "doc-aligners-guide", "doc-aligners-guide-desc",
    "doc-staging", "doc-staging-desc", "doc-printing", "doc-printing-desc", "doc-shortcuts", "doc-shortcuts-desc",
    "doc-release-notes", "doc-release-notes-desc", "doc-videos", "doc-videos-desc",
    // support ticket categories
    "category-aligners-staging", "category-aligners-segmentation", "category-aligners-export",
    "category-installation", "category-other",
    // news of the Home screen: titles and bodies, then links
    "news-1-title", "news-1-body", "news-2-title", "news-2-body", "news-3-title", "news-3-body", "news-1-link",
    // weekdays
    "weekday-mon", "weekday-tue", "weekday-wed", "weekday-thu", "weekday-fri", "weekday-sat", "weekday-sun",
    // what diagnostics send and never send
    "diagnostics-sent-problems", "diagnostics-sent-system", "diagnostics-sent-id", "diagnostics-never-data",
    "diagnostics-never-account", "diagnostics-never-files",
    // months
    "month-1", "month-2", "month-3", "month-4", "month-5", "month-6", "month-7", "month-8", "month-9", "month-10",
    "month-11", "month-12",
    // print preparation warnings
    "app-print-warning-profile-not-validated",
};

}  // namespace

std::span<const std::string_view> runtime_keys() { return kRuntimeKeys; }

}  // namespace qv_app
