# Stringhe dei widget condivisi di Quorvex (italiano).
ui-reset = Ripristina il valore predefinito
ui-units-mm = mm
ui-units-deg = °
ui-required = Obbligatorio
ui-show-password = Mostra
ui-hide-password = Nascondi
ui-theme-dark = Scuro
ui-theme-light = Chiaro
ui-theme-system = Di sistema
