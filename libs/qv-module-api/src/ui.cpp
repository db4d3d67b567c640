/*
 * Stores the advanced switch in the toolkit context, with reader and writer sharing one id.
 */
#include "qv_module_api/ui.hpp"

namespace qv_module_api {

UiId advanced_ui_id() { return UiId::from_text("qv-module-api::advanced-ui"); }

bool advanced_ui(const UiContext& ctx) { return ctx.temp_bool(advanced_ui_id()).value_or(false); }

void set_advanced_ui(UiContext& ctx, bool value) { ctx.set_temp_bool(advanced_ui_id(), value); }

}  // namespace qv_module_api
