# Strings of the shared Quorvex widgets (English, base language).
ui-reset = Reset to default
ui-units-mm = mm
ui-units-deg = °
ui-required = Required
ui-show-password = Show
ui-hide-password = Hide
ui-theme-dark = Dark
ui-theme-light = Light
ui-theme-system = System
