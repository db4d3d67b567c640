# Quorvex application shell (English, base language).

app-name = Quorvex
cancel = Cancel
remove = Remove
copied = Copied to the clipboard.

## Navigation and top bar
nav-home = Home
nav-support = Support
nav-new-project = New project
nav-settings = Settings
nav-about = About Quorvex

## Status bar
status-version = Version { $version }
status-ready = Ready

## Home
home-title = Home
home-modules = Modules
home-recent = Recent projects
home-no-recent = No recent projects yet.
home-date = { $weekday } { $day } { $month }
error-module-missing = The module { $module } is not installed.

## Modules
module-aligners-desc = Segment, stage and export clear-aligner treatments, from scan to printed model.
module-generic-desc = Module
module-status-planned = Planned
module-model-builder = Model Builder
module-model-builder-desc = Bases, sockets and labels for printed study and working models.
module-splint = Splint
module-splint-desc = Occlusal and night-guard splints from the same scans.
module-crown-bridge = Crown & Bridge
module-crown-bridge-desc = Anatomic crowns, copings and bridges with margin detection.
module-implant = Implant
module-implant-desc = Guided-surgery planning and drill guides on CBCT data.

## News of the Home screen
news-1-title = Welcome to Quorvex
news-1-body = Start a project from your scans or open an existing one.
news-1-link = Read the guide
news-2-title = Staging
news-2-body = Plan tooth movements step by step and review every stage.
news-3-title = Printing
news-3-body = Export printable models with their labels in one go.

## Weekdays and months
weekday-mon = Monday
weekday-tue = Tuesday
weekday-wed = Wednesday
weekday-thu = Thursday
weekday-fri = Friday
weekday-sat = Saturday
weekday-sun = Sunday
month-1 = January
month-2 = February
month-3 = March
month-4 = April
month-5 = May
month-6 = June
month-7 = July
month-8 = August
month-9 = September
month-10 = October
month-11 = November
month-12 = December

## Sign-in errors
auth-error-invalid-issuer = The sign-in server address is not valid. Check the QV_AUTH_ISSUER setting.
auth-error-network = The sign-in service cannot be reached. Check the internet connection and try again.
auth-error-timeout = The sign-in service did not answer in time. Try again.
auth-error-discovery-failed = The sign-in service sent an unexpected answer. Try again later.
auth-error-listener-failed = Quorvex could not wait for the browser on this computer. Restart Quorvex and try again.
auth-error-callback-invalid = The browser came back with an invalid answer. Start the sign-in again.
auth-error-access-denied = The sign-in was declined in the browser.
auth-error-server-rejected = The sign-in service refused the request. Try again or contact support.
auth-error-invalid-grant = The sign-in expired. Sign in again.
auth-error-token-invalid = The sign-in could not be verified. Try again or contact support.
auth-error-clock = The clock of this computer looks wrong, so the sign-in cannot be checked. Set the correct date and time, then try again.
auth-error-cancelled = Sign-in cancelled.
auth-error-storage-unavailable = Signed in, but the system keyring is not available: you will need to sign in again next time.
auth-error-not-signed-in = You are not signed in.
auth-error-internal = Something went wrong during sign-in. Try again.

## Support
doc-getting-started = Getting started
doc-getting-started-desc = Install Quorvex and create your first project.
doc-aligners-guide = Aligners guide
doc-aligners-guide-desc = From scans to a finished aligner treatment.
doc-staging = Staging
doc-staging-desc = Plan and review tooth movements.
doc-printing = Printing
doc-printing-desc = Prepare models for your printer.
doc-shortcuts = Keyboard shortcuts
doc-shortcuts-desc = Every shortcut of the program.
doc-release-notes = Release notes
doc-release-notes-desc = What changed in this version.
doc-videos = Videos
doc-videos-desc = Short videos of the main steps.
category-aligners-staging = Aligners: staging
category-aligners-segmentation = Aligners: segmentation
category-aligners-export = Aligners: export
category-installation = Installation
category-other = Other

## Anonymous diagnostics
diagnostics-sent-problems = Errors and crashes, with the step where they happened.
diagnostics-sent-system = The operating system, the graphics card and the program version.
diagnostics-sent-id = A random installation number, not linked to you.
diagnostics-never-data = Patient data, scans or project files.
diagnostics-never-account = Your name, e-mail address or account.
diagnostics-never-files = The names or contents of your files.

## Print warnings
app-print-warning-profile-not-validated = The dimensional scale and the left/right orientation of printer profile { $profile } are not yet checked against the printer: verify the size of a test piece before use.

## Control bridge: the window commands
app-cmd-menu-select = Select a menu entry
app-cmd-menu-select-doc = Selects an entry of the menu of the open project, as a click on it does: its inspector shows its parameters, its run button and its tools; nothing runs. Parameter: id, the id of the entry or of the command its inspector runs (for example aligners.teeth.find).
app-cmd-window-screenshot = Screenshot of the window
app-cmd-window-screenshot-doc = Writes the window as the user sees it (menu, inspector, 3D view, open dialogs) to a PNG file at the next frame. Parameter: path, the PNG file. Answers path, width and height.
app-cmd-window-view = View of the window
app-cmd-window-view-doc = Sets what the 3D view of the window shows, as its toolbar and its timeline do; the case does not change. Parameters, each optional (what is not given stays): view (occlusal, front, left, right or back), stage (the stage shown on the timeline, at most the last one; 0 is the initial position), study (the Study models layer), target (the Final position layer, the ghost of the teeth at their final position), model (scan or teeth: what an arch whose teeth were built shows, the Scan or 3D teeth of the toolbar; a tool that works on the scan still shows the scan), and the four toggles of the toolbar: colours (the tooth colours), marks (the tooth marks), numbers (the tooth numbers), contacts (the contact map). The four are off when a project opens and nothing but the user switches them on, except the tooth brush: while it is open the tooth colours and the tooth numbers are on, and when it closes each goes back to what it was before it opened (a toggle set inside the brush wins until then). Answers view, stage, last_stage, study, target, model, colours, marks, numbers, contacts, study_shown and teeth_shown.
app-cmd-window-layout = Layout of the window
app-cmd-window-layout-doc = Sizes the window and its side panels as the user does, then answers where the parts of the window are; the case does not change. Parameters, each optional: width and height (the inside of the window, in points, given together), menu and inspector (the widths of the left menu and of the inspector, in points, as a drag of their edges sets them: kept within their ranges and saved for the next start). Answers window, menu, inspector and view (x, y, width, height of each), chosen (the panel widths chosen) and overflow (how far the contents of each panel run past its width).
