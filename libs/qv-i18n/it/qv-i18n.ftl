# Stringhe comuni condivise da tutte le librerie, in italiano.

app-name = Quorvex
ok = OK
cancel = Annulla
save = Salva
save-as = Salva con nome…
open = Apri
close = Chiudi
undo = Annulla
redo = Ripeti
undo-action = Annulla { $action }
redo-action = Ripeti { $action }
lang-en = Inglese
lang-it = Italiano
language = Lingua
module-command-not-available = Non ancora disponibile
job-cancelled = Annullato
