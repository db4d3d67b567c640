# Common strings shared by every library, in English (the base language).

app-name = Quorvex
ok = OK
cancel = Cancel
save = Save
save-as = Save as…
open = Open
close = Close
undo = Undo
redo = Redo
undo-action = Undo { $action }
redo-action = Redo { $action }
lang-en = English
lang-it = Italian
language = Language
module-command-not-available = Not available yet
job-cancelled = Cancelled
