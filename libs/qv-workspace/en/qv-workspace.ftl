# The workspace of the desktop program.

# Workspace shell
ws-toast-busy = Another operation is still running
ws-toast-auto-long = Automatic run started
ws-auto-long = Running everything can take several minutes. You can stop it with the cross in the status bar.
ws-toast-export-long = Export started
ws-export-long = Exporting for printing can take a long time. You can stop it with the cross in the status bar.
ws-job-auto = Running everything automatically
ws-job-teeth = Building the 3D teeth
ws-job-export = Exporting the print files
ws-job-segment = Separating teeth and gum
ws-job-command = Working
ws-job-import = Importing scans
ws-toast-command-failed = Could not complete
ws-toast-import-failed = Import failed
ws-toast-job-failed = Background job failed
ws-toast-auto-done = Everything ran
ws-auto-done-next = { $steps } steps in { $time }. Next: { $next }.
ws-auto-done-review = { $steps } steps in { $time }. Next: check the results in { $analysis }, then use { $export }.
ws-toast-history-unreadable = Opened read-only: the step history cannot be read
ws-history-unreadable-detail = The record of the steps done in this project could not be read ({ $reason }). The file is not written over: use Save as to keep working in another file.
ws-menu-filter = Find a tool
ws-menu-no-match = No tool matches the search.
ws-menu-workflow = Treatment workflow
ws-menu-next = Next
ws-key-close = Close the project
ws-key-help = This list
ws-key-gizmo = Move, rotate or scale the selected part
ws-key-remove = Remove the selected scan
ws-key-clear = Clear the selection
ws-key-find = Find a tool
ws-toast-scan-removed = Scan removed
ws-scan-removed-detail = { $name } was removed from the case. Ctrl+Z brings it back.
