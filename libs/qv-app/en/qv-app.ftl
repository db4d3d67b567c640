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

## Application object: bars, account chip, overlays, dialogs, updates and consent
nav-home-logo = Back to Home
settings-title = Settings
status-offline = Not signed in: working offline on local projects.
status-no-gpu = renderer not available
language-switch = Interface language
account-menu = Account and settings
account-status-signed-in = Signed in
settings-menu = Settings…
about-licence-title = Licence and notices
create-progress-title = Creating the project
create-progress-starting = Starting…
create-progress-reading = Reading scans ({ $index } of { $total })…
create-progress-saving = Saving the project file…
open-progress = Opening { $name }…
shortcuts-title = Keyboard shortcuts
shortcut-new-project = New project
shortcut-open-project = Open project
shortcut-help = Show or hide this list
shortcut-back = Back / cancel
open-failed = { $path } could not be opened: { $reason }
open-read-only = This project was written by a newer Quorvex or is damaged: it opens read-only.
open-more-issues = and { $count } more
dialog-open-project = Open project
dialog-filter-project = Quorvex project
settings-general = General
settings-theme = Theme
settings-workspace = Workspace
settings-advanced = Advanced options and parameters
settings-advanced-desc = Off: the side panels show only the automatic steps and the most useful corrections. On: every parameter and technical value too.
settings-updates = Updates
update-setting-startup = Check for updates at startup
settings-check-now = Check now
settings-privacy = Privacy
diagnostics-setting = Send anonymous diagnostic data
settings-close = Close
about-copyright = © 2026 the Quorvex developers. All rights reserved.
about-licence-summary = Quorvex is licensed for the design of clear aligners by dental professionals; it is not a medical device and not for clinical use: every result must be checked by a clinician.
about-button-licence = Licence
about-button-third-party = Third-party licences
about-button-close = Close
update-checking-title = Looking for updates
update-checking-body = Asking the Quorvex website for the newest version…
update-latest-title = Quorvex is up to date
update-latest-body = You have the newest version, { $version }.
update-check-failed-title = The update check did not work
update-available-title = A new version is available
update-available-body = Quorvex { $latest } is available; you have { $current }.
update-whats-new = What's new
update-install-note = The update is downloaded and checked first; it is put in place when Quorvex closes or restarts.
update-package-body = This copy was installed by the system's package manager: run this command to update it.
update-flatpak-body = This copy is a Flatpak: update it with this command or from your software centre.
update-manual-body = This copy cannot update itself: download the new version from the website.
update-now = Update now
update-copy-command = Copy the command
update-open-download = Open the download page
update-later = Later
update-skip = Skip this version
update-downloading-title = Downloading Quorvex { $version }
update-downloading-body = { $done } of { $total } MB
update-hide = Hide
update-ready-title = Quorvex { $version } is ready
update-ready-body = The new version is downloaded and checked.
update-ready-installer-body = The installer is downloaded and checked; it runs when Quorvex closes.
update-ready-later = Restart now, or it is installed when you close Quorvex.
update-restart-now = Restart now
update-failed-title = The update did not work
update-try-again = Try again
update-close = Close
diagnostics-consent-title = Help fix bugs in Quorvex
diagnostics-consent-body = When something goes wrong, Quorvex can send an anonymous report to its developer, so that problems are found and fixed sooner. Nothing is sent unless you tick the box.
diagnostics-sent-title = What is sent
diagnostics-never-title = What is never sent
diagnostics-details-link = Details
diagnostics-details-body = A report says what kind of problem it was (crash, error or warning), where in Quorvex it happened, a short technical message and, for a crash, the steps the program was taking. Before anything is kept, file and folder names, user names, patient codes, e-mail addresses and access codes are taken out of the text. Reports wait on this computer until they reach the Quorvex server; the support page shows the next one.
diagnostics-consent-check = Send anonymous diagnostic data to help fix bugs
diagnostics-consent-later = You can change this at any time in the settings.
diagnostics-consent-continue = Continue

## Control bridge: the window commands
app-cmd-menu-select = Select a menu entry
app-cmd-menu-select-doc = Selects an entry of the menu of the open project, as a click on it does: its inspector shows its parameters, its run button and its tools; nothing runs. Parameter: id, the id of the entry or of the command its inspector runs (for example aligners.teeth.find).
app-cmd-window-screenshot = Screenshot of the window
app-cmd-window-screenshot-doc = Writes the window as the user sees it (menu, inspector, 3D view, open dialogs) to a PNG file at the next frame. Parameter: path, the PNG file. Answers path, width and height.
app-cmd-window-view = View of the window
app-cmd-window-view-doc = Sets what the 3D view of the window shows, as its toolbar and its timeline do; the case does not change. Parameters, each optional (what is not given stays): view (occlusal, front, left, right or back), stage (the stage shown on the timeline, at most the last one; 0 is the initial position), study (the Study models layer), target (the Final position layer, the ghost of the teeth at their final position), model (scan or teeth: what an arch whose teeth were built shows, the Scan or 3D teeth of the toolbar; a tool that works on the scan still shows the scan), and the four toggles of the toolbar: colours (the tooth colours), marks (the tooth marks), numbers (the tooth numbers), contacts (the contact map). The four are off when a project opens and nothing but the user switches them on, except the tooth brush: while it is open the tooth colours and the tooth numbers are on, and when it closes each goes back to what it was before it opened (a toggle set inside the brush wins until then). Answers view, stage, last_stage, study, target, model, colours, marks, numbers, contacts, study_shown and teeth_shown.
app-cmd-window-layout = Layout of the window
app-cmd-window-layout-doc = Sizes the window and its side panels as the user does, then answers where the parts of the window are; the case does not change. Parameters, each optional: width and height (the inside of the window, in points, given together), menu and inspector (the widths of the left menu and of the inspector, in points, as a drag of their edges sets them: kept within their ranges and saved for the next start). Answers window, menu, inspector and view (x, y, width, height of each), chosen (the panel widths chosen) and overflow (how far the contents of each panel run past its width).
