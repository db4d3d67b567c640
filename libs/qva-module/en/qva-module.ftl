# Messages of the Aligners module.
# Key conventions: menu labels are aligners-menu-<path> and descriptions
# aligners-desc-<path>, where <path> is the command id after "aligners." with
# every dot replaced by a hyphen (Fluent ids cannot contain dots). Command
# labels that are not menu labels begin with aligners-cmd-; errors with
# aligners-err-, warnings with aligners-warn-.


## General

aligners-name = Aligners
aligners-select-hint = Select an item of the Aligners menu.
aligners-status-stub = Not yet available
aligners-status-stub-detail = This function is planned and is not implemented yet.

## Menu and tools

aligners-menu-case = Case
aligners-desc-case = Bring in the patient's scans, or get a complete plan in one go.
aligners-menu-case-import-scans = Import scans
aligners-desc-case-import-scans = Loads the upper and lower arch scans (STL, PLY, OBJ) into the case without starting any processing.
aligners-menu-auto = Run everything automatically
aligners-desc-auto = Gives you a complete plan from the scans, from finding the teeth to the calendar of the aligners.
aligners-menu-teeth = Teeth
aligners-desc-teeth = Find the teeth on the scans and turn them into 3D teeth that can be moved.
aligners-menu-teeth-find = Find the teeth
aligners-desc-teeth-find = Puts a numbered tooth mark (FDI) on every tooth of each arch, after putting the patient in position.
aligners-menu-preparation-segmentation-automatic = Separate teeth and gum
aligners-desc-preparation-segmentation-automatic = Colours every tooth on the scan, so that each one is told apart from the gum.
aligners-menu-teeth-build = 3D teeth
aligners-desc-teeth-build = Gives you every tooth as a closed 3D model with its axis, and a gum that follows the teeth.
aligners-menu-diagnosis = Diagnosis
aligners-desc-diagnosis = Measure the space, the crowding and the difficulty of the case.
aligners-menu-diagnosis-space-analysis = Case analysis
aligners-desc-diagnosis-space-analysis = Gives you the space analysis, the Little irregularity index, the Bolton ratios and the difficulty of the case.
aligners-menu-planning = Plan
aligners-desc-planning = Decide where the teeth must go and how many aligners it takes.
aligners-menu-occlusion-align = Bite
aligners-desc-occlusion-align = Shows how the two arches meet, from the bite scan when the case has one and as an estimate otherwise, with a map of the contacts; with one arch there is no bite and nothing is estimated.
aligners-menu-planning-setup-automatic = Final position
aligners-desc-planning-setup-automatic = Proposes where every tooth should end up, within safe movement limits.
aligners-menu-planning-aligners = Aligners
aligners-desc-planning-aligners = Divides the movement into a sequence of aligners and gives you their calendar.
aligners-menu-review-classify = Clinical review
aligners-desc-review-classify = The classifications the program proposes from the evidence (case difficulty, aligner pattern, attachments, each tooth), to confirm or change before production.
aligners-menu-production = Production
aligners-desc-production = Get the files for the printer and the study models.
aligners-menu-output-export-all = Export for printing
aligners-desc-output-export-all = Writes to a folder the models and the aligners of every stage, ready to print, with the print check, the report and the list of files.
aligners-menu-production-print = Print
aligners-desc-production-print = Shows which aligners are printed and which are still to print, and opens the print window with them.
aligners-menu-output-study-models = Study models
aligners-desc-output-study-models = Gives you the orthodontic study models on a trimmed base, in the European or the American (ABO) style.
aligners-menu-followup = Follow-up
aligners-desc-followup = Compare the treatment with the plan and adjust it.
aligners-menu-followup-visits = Control visit
aligners-desc-followup-visits = Compares a new scan with the plan and tells you which teeth are on track and which are behind.
aligners-menu-followup-tracking = Re-plan
aligners-desc-followup-tracking = Makes a new series of aligners from the last control visit, keeping the ones already delivered.
aligners-menu-preparation-numbering-place-seeds = Mark a tooth
aligners-desc-preparation-numbering-place-seeds = Puts a tooth mark on a tooth with the mouse and gives it its FDI number.
aligners-menu-preparation-numbering-delete-seed = Delete a tooth
aligners-desc-preparation-numbering-delete-seed = Removes the tooth mark of a tooth found by mistake; the tooth is not recorded as missing.
aligners-menu-preparation-numbering-renumber = Change a tooth number
aligners-desc-preparation-numbering-renumber = Changes the FDI number of a tooth, or swaps the numbers of two teeth.
aligners-menu-preparation-numbering-mark-missing = Missing tooth
aligners-desc-preparation-numbering-mark-missing = Records that a tooth is missing, so that its space stays empty.
aligners-menu-preparation-segmentation-manual-brush = Tooth brush
aligners-desc-preparation-segmentation-manual-brush = Paints a tooth or the gum by hand on the scan, where the colours are wrong.
aligners-menu-preparation-segmentation-clean-borders = Clean borders
aligners-desc-preparation-segmentation-clean-borders = Removes small stray patches and smooths the border between teeth and gum.
aligners-menu-planning-movements = Move a tooth
aligners-desc-planning-movements = Moves and turns one tooth by hand, in the final position or at one aligner.
aligners-menu-planning-setup-line = Arch line
aligners-desc-planning-setup-line = Shows the arch line the final position aligns the cusps on and lets you move its points; apply it to compute the final position on it, or go back to the automatic line.
aligners-menu-occlusion-bite-registration-three-points = Three points
aligners-desc-occlusion-bite-registration-three-points = Registers the bite from points picked by hand when the automatic registration fails: 3 points far apart on the lower arch and the same 3 on the bite scan, in the same order; then, if you like, the same for the upper arch.

## Command labels

aligners-cmd-detect-arch = Arch recognition
aligners-cmd-set-arch = Choose the arch
aligners-cmd-make-base = Close with a base
aligners-cmd-frame-world = Patient position
aligners-cmd-demo-generate = Demo arch
aligners-cmd-autoseed-orientation = Automatic orientation
aligners-cmd-autoseed-numbering = Number the teeth
aligners-cmd-find-teeth-settings = Settings of Find the teeth
aligners-cmd-segmentation-settings = Settings of Separate teeth and gum
aligners-cmd-segmentation-check = Check the separated teeth
aligners-cmd-teeth-frames = Tooth axes and widths
aligners-cmd-reconstruction-automatic = Close all the 3D teeth
aligners-cmd-reconstruction-rebuild-tooth = Rebuild one 3D tooth
aligners-cmd-gingiva = Gingiva
aligners-cmd-diagnosis-little-index = Little irregularity index
aligners-cmd-diagnosis-bolton = Bolton analysis
aligners-cmd-diagnosis-complexity = Complexity score
aligners-cmd-diagnosis-edit-values = Correct the case analysis by hand
aligners-cmd-setup-settings = Settings of Final position
aligners-cmd-setup-reset = Back to the initial position
aligners-cmd-staging-automatic = Aligner sequence
aligners-cmd-staging-settings = Settings of Aligners
aligners-cmd-tooth-speed = Slow a tooth
aligners-cmd-review-decide = Decide a review item
aligners-cmd-review-set-value = Choose a review value
aligners-cmd-review-bulk = Decide all review items
aligners-cmd-schedule = Aligner calendar
aligners-cmd-occlusion-virtual-bite = Virtual bite
aligners-cmd-occlusion-contact-map = Contact map
aligners-cmd-bite-icp = Bite from the bite scans
aligners-cmd-bite-correct = Correct the interpenetration
aligners-cmd-components-transform = Move, turn or scale a 3D component
aligners-cmd-bite-with-aligners = Bite with aligners
aligners-cmd-bite-ramps = Bite ramps
aligners-cmd-production-settings = Production settings
aligners-cmd-production-aligner-end = Where the aligner ends
aligners-cmd-shell-automatic = Aligner shell
aligners-cmd-shell-model = Printable model
aligners-cmd-shell-blockout = Blockout model
aligners-cmd-trim-line = Trim line
aligners-cmd-stamp = Identification stamp
aligners-cmd-export = Export moved scans and calendar
aligners-cmd-print-check = Print check
aligners-cmd-manifest = List of exported files
aligners-cmd-report = Full export package
aligners-cmd-print-parts = List the aligners to print
aligners-cmd-print-status = Count the printed aligners
aligners-cmd-print-mark = Mark aligners as printed
aligners-cmd-view-aligner = Aligner in the 3D view
aligners-cmd-view-aligner-exact = Exact aligner of a stage
aligners-cmd-study-models-settings = Study model settings
aligners-cmd-numbering-sequence = Number the teeth in order
aligners-cmd-numbering-clear-seeds = Clear the tooth marks
aligners-cmd-manual-rebuild-tooth = Rebuild one tooth by hand
aligners-cmd-manual-tooth-region = Show the region of a tooth

## Command messages

aligners-err-arch-upper = upper
aligners-err-arch-lower = lower
aligners-err-no-scan-any = the case has no upper or lower scan
aligners-err-none-seeded = no arch has a scan with tooth marks: run { aligners-menu-teeth-find } first
aligners-err-none-segmented = no arch has tooth colours: run { aligners-menu-preparation-segmentation-automatic } first
aligners-err-tooth-labels-missing = the tooth colours are missing
aligners-err-no-data = the Aligners data cannot be read
aligners-err-no-scan = the case has no { $arch } scan
aligners-err-scan-missing = the { $arch } scan is missing
aligners-err-arch-no-seeds = the { $arch } arch has no tooth marks: run { aligners-menu-teeth-find } first
aligners-err-arch-not-segmented = the { $arch } arch has no tooth colours: run { aligners-menu-preparation-segmentation-automatic } first
aligners-err-labels-missing = the tooth colours of the { $arch } arch are missing
aligners-err-labels-mismatch = the tooth colours of the { $arch } arch do not match the scan ({ $labels } colours, { $vertices } points)
aligners-err-tooth-labels-mismatch = the tooth colours do not match the scan ({ $labels } colours, { $vertices } points)
aligners-err-aligner-split = the { $arch } aligner { $stage } would come apart: the teeth { $teeth } are not joined to the rest of the aligner, not even by a bar over the space between the teeth; check the missing teeth and the tooth marks, then build it again
aligners-warn-segmentation-doubts = Check the teeth of the { $arch } arch before delivery: the automatic analysis left teeth that are not plausible ({ $list }). Check the tooth marks and their numbers, or correct the teeth by hand.
aligners-err-no-case-data = the case has no Aligners data
aligners-err-reference-missing = the reference scan is missing
aligners-err-frame-too-few-seeds = the { $arch } arch has fewer than 4 tooth marks: at least 4 (incisors and molars) are needed to place the arch; let the program find them with { aligners-menu-teeth-find }, or place them by hand with its tool { aligners-menu-preparation-numbering-place-seeds }
aligners-err-frame-one-side = the { $arch } arch needs tooth marks on both sides and on the incisors to place the arch; let the program find them with { aligners-menu-teeth-find }, or place them by hand with its tool { aligners-menu-preparation-numbering-place-seeds }
aligners-err-frame-degenerate = the scan of the { $arch } arch is empty or damaged
aligners-err-seed-arch-not-found = no dental arch found in the { $arch } scan: place the tooth marks by hand with { aligners-menu-preparation-numbering-place-seeds }, in { aligners-menu-teeth-find }
aligners-err-seed-too-few = only { $found } teeth found on the { $arch } arch: place the tooth marks by hand with { aligners-menu-preparation-numbering-place-seeds }, in { aligners-menu-teeth-find }
aligners-err-seed-bad-ends = the last tooth of each side must be number 5, 6, 7 or 8
aligners-err-seed-bad-tooth = { $fdi } is not a valid tooth number
aligners-err-deciduous = { $fdi } is a deciduous (milk) tooth: only permanent teeth (11 to 48) are supported
aligners-err-seed-degenerate = the scan of the { $arch } arch is empty or damaged
aligners-err-seg-bad-mesh = the { $part } of the { $arch } arch cannot be used: { $fault }
aligners-err-seg-seed-not-finite = a tooth mark of the { $arch } arch has an invalid position
aligners-err-seg-decimate = the scan of the { $arch } arch could not be simplified: { $detail }
aligners-err-seg-transfer = the tooth colours of the { $arch } arch could not be carried to the full scan: { $detail }
aligners-err-seg-part-scan = scan
aligners-err-seg-part-simplified = simplified scan
aligners-err-seg-fault-no-triangles = it has no triangles
aligners-err-seg-fault-index = a triangle uses a point that does not exist
aligners-err-seg-fault-not-finite = a point has an invalid position
aligners-err-seg-target-faces = target_faces must be a number between 5000 and 200000 (got { $value })
aligners-err-seg-eta-convex = eta_convex must be a number between 0.01 and 1 (got { $value })
aligners-err-seg-sigma = sigma must be a number between 0.1 and 10 (got { $value })

## Planning commands: staging and diagnosis

aligners-cmd-staging-automatic-doc = Divides the movement of every tooth, from where it stands to its final position, into a sequence of aligners. A tooth gets the smallest number of aligners that keeps every part of its movement under its limit per aligner and every point of its crown under the crown limit; a periodontal stage lowers the limits, and a slowed tooth has them multiplied by its speed. The pattern decides when each tooth moves. Neighbouring crowns are checked at every aligner: a tooth is held back only when that lowers the worst overlap of the pair over the whole plan, otherwise the collision is left and listed. The aligner of each interproximal reduction is given. The aligners are stored with the result of each arch. The teeth must be measured and the final position made first. Parameters: arch (all, upper or lower), pattern, perio, collision, collision_tol_mm, overcorrection, step_linear_mm, step_vertical_mm, step_rotation_deg, step_rotation_round_deg, step_angular_deg and max_crown_step_mm; what is not given comes from the settings of the case.
aligners-cmd-staging-settings-doc = Changes the settings of the aligners stored in the case: step_linear_mm and step_vertical_mm (0.05-0.5 mm), step_rotation_deg and step_rotation_round_deg (0.25-4 degrees), step_angular_deg (0.1-3 degrees), max_crown_step_mm (0.05-0.6 mm), collision_tol_mm (0-0.5 mm), perio, pattern, collision_check, overcorrection, interval_policy (fixed or adaptive), interval_days (5-21) and start_date (YYYY-MM-DD, or empty for the day the calendar is made). What is not given stays as it is. A value out of its range changes nothing. Nothing is computed again; the settings now in force are returned.
aligners-cmd-tooth-speed-doc = Slows one tooth: at each aligner it moves only this share of its normal movement (0.2 to 1; 0.5 is half), so it needs more aligners; null or 1 gives it back the normal speed. When its arch has a final position, the aligners of the arch are computed again at once, in the same undo step. Returns the speed kept and the result of the new aligners. Parameters: fdi and speed.
aligners-cmd-diagnosis-space-analysis-doc = Runs the whole diagnosis of the arches whose teeth and gum are separated, from the measured teeth, and stores it in the case: the space available between the mesial contacts of the first molars against the space required, the Little irregularity index, the largest space between crowns, the Bolton ratios and the CAT-CAT complexity score. A negative discrepancy means crowding. The teeth must be separated and measured first. Parameter: arch (all, upper or lower).
aligners-cmd-diagnosis-little-index-doc = Runs the whole diagnosis and returns it, with the Little irregularity index: the sum of the five displacements between the anatomical contact points of the six front teeth, in the occlusal plane, with its category. Parameter: arch (all, upper or lower).
aligners-cmd-diagnosis-bolton-doc = Runs the whole diagnosis and returns it, with the Bolton ratios: lower over upper mesio-distal widths, anterior from canine to canine (norm 77.2 ± 1.65 %) and overall from first molar to first molar (norm 91.3 ± 1.91 %). Parameter: arch (all, upper or lower).
aligners-cmd-diagnosis-complexity-doc = Runs the whole diagnosis and returns it, with the CAT-CAT items the scan gives (crowding, rotations of premolars and lateral incisors, midline deviation, largest diastema) and the difficulty level. Parameter: arch (all, upper or lower).
aligners-cmd-diagnosis-edit-values-doc = Replaces values of the case analysis of one arch with values you measured: discrepancy (space available minus required, -30 to 30 mm, negative is crowding), little (Little index, 0 to 40 mm), midline_offset (-10 to 10 mm) and largest_space (0 to 20 mm). A number writes the value, null goes back to the computed one; a value equal to the computed one is not kept as written by hand. The complexity, and the crowding and Little index the aligner sequence plans with, follow the values in force; the computed values are kept and come back with a reset. An unknown name or a value out of range refuses the whole command and changes nothing. Planned aligners are left as they are and reported out of date; a new case analysis of the arch drops the values written by hand. It needs the case analysis. Parameters: arch (upper or lower; by default the only arch with a case analysis) and values.
aligners-err-staging-settings-range = { $name } must be between { $min } and { $max } (got { $value })
aligners-err-why-not-separated = teeth and gum are not separated: run { aligners-menu-preparation-segmentation-automatic } first
aligners-err-why-not-measured = the teeth are not measured: run { aligners-menu-teeth-build } first
aligners-err-why-no-setup = there is no final position: run { aligners-menu-planning-setup-automatic } first
aligners-err-arch-why = the { $arch } arch: { $why }
aligners-err-nothing-to-stage = no arch is ready: run { aligners-menu-preparation-segmentation-automatic }, { aligners-menu-teeth-build } and { aligners-menu-planning-setup-automatic } first
aligners-err-start-date = the start date { $value } is not a date: write it as YYYY-MM-DD, or leave it empty for the day the calendar is made
aligners-err-tooth-speed-no-tooth = tooth { $fdi } is not one of the 3D teeth of the case: build the teeth first with { aligners-menu-teeth-build }
aligners-err-tooth-speed-range = the speed of a tooth goes from { $min } to { $max } (got { $value })
aligners-err-no-measured-teeth = no arch has measured teeth: run { aligners-menu-teeth-build } first
aligners-err-then-measure = { $reason }: run { aligners-menu-teeth-build } first
aligners-err-diagnosis-edit-empty = give at least one value to write or to reset
aligners-err-diagnosis-edit-field = { $field } is not a value of the case analysis: use discrepancy, little, midline_offset or largest_space
aligners-err-diagnosis-edit-range = { $field } must be a number between { $min } and { $max } mm (got { $value })
aligners-err-diagnosis-edit-nothing = the case analysis has not been run: run { aligners-menu-diagnosis-space-analysis } first
aligners-err-diagnosis-edit-arch = both arches have a case analysis: give the arch (upper or lower)
aligners-err-diagnosis-edit-first = the { $arch } arch has no case analysis: run { aligners-menu-diagnosis-space-analysis } first
aligners-err-setup-line-points = the arch line needs at least two points, each with three finite coordinates
aligners-err-no-aligners = there are no aligners yet: run { aligners-menu-planning-aligners } first

## Bite commands

aligners-doc-one-arch = With only one arch in the case there is no bite: the command changes nothing and answers that it does not apply (reason one_arch).
aligners-bite-one-arch = The case has only the { $arch } arch: there is no bite to set or measure.
aligners-err-both-arches = the { $arch } arch needs its scan with teeth and gum separated: import it and run { aligners-menu-preparation-segmentation-automatic } first
aligners-err-labels-stale = the tooth colours of the { $arch } arch do not match its scan any more: separate teeth and gum again
aligners-err-bite-no-penetration = the arches do not interpenetrate: nothing to correct
aligners-cmd-bite-icp-doc = Registers the bite from one or two buccal bite scans, taken with the patient biting: each scan is placed by itself on the outer faces of the lower arch, then the upper arch is placed on what the scans show of it. The lower arch stays; the upper scan moves with its tooth colours, tooth marks, tooth axes, 3D teeth, gingiva and study model, and the bite scans move onto their places. The output gives per scan the fit on each arch, the agreement of two scans, the interpenetration and contacts of the registered arches, the verdict (good or to_review) with its reasons, and the moves. When the registration is rejected nothing moves. Both arches need teeth and gum separated. { aligners-doc-one-arch } No parameters.
aligners-cmd-bite-three-points-doc = Registers the bite like the automatic registration, started from points picked by hand: use it when the automatic search fails. Pick at least 3 points far apart on the lower arch (for example canine, premolar and molar) and the same spots on the first bite scan, in the same order; optionally the same for the upper arch. Points are in case coordinates (mm), as the scans are now. Parameters: lower_points, bite_points, upper_points and bite_points_upper.
aligners-cmd-bite-correct-doc = Removes the interpenetration of the arches, as the bite adjustment of intraoral scanner software does: teeth under bite force sink a little, so a registered bite often shows the upper crowns inside the lower ones. The upper arch, with its tooth colours, tooth marks, tooth axes, 3D teeth and gingiva, moves along the occlusal axis of the lower arch until the arches only touch at their first contact. The scans are not reshaped and the bite scans stay. The bite report keeps the interpenetration of the registration and gains the opening, the interpenetration and the contacts left. Refused when the first contact is at most 0.021 mm away. Both arches need teeth and gum separated. { aligners-doc-one-arch } Output: opening_mm, penetration_mm, contact_points, first_contact and upper_move. No parameters.
aligners-cmd-occlusion-virtual-bite-doc = Estimates the occlusion when the case has no bite scan: the upper arch is turned to face the lower one with the midlines aligned, the upper incisors in front by the overjet and the upper first molars distal by the Class I distance; small turns and shifts are lowered to the first contact and the pose with the most contacts on both sides is kept, small tilts let it rest on both sides, and the first contact is measured exactly on the crowns. The upper scan moves as one piece with its tooth colours, tooth marks and tooth axes; the lower arch stays. Both arches need teeth and gum separated. { aligners-doc-one-arch } Parameters: search, overjet_mm and class_i_mm.
aligners-cmd-occlusion-contact-map-doc = Measures the contacts of the arches as they stand: the distance of every crown point to the crowns of the other arch (negative inside a crown, measured up to 0.5 mm), the teeth in contact within 0.10 mm with their smallest distance, the teeth in contact on each side and the deepest interpenetration. The case is not modified; the app colours the map on the teeth. Both arches need teeth and gum separated. { aligners-doc-one-arch } No parameters.
aligners-cmd-bite-with-aligners-doc = Closes the aligners of one stage on each other and measures the bite with them worn. The outer surface of an aligner is the model offset by the clearance and the wall thickness, seen from the occlusal side. Thickness modes: auto (the same thickness on both aligners, the thickest that brings the opening at the first molars to opening_target_mm, never under min_thickness_mm), manual (thickness_mm) and same (the wall thickness). Closings: hinge, about the condylar axis hinge_posterior_mm behind and hinge_height_mm above the lower incisal point, or vertical along the occlusal axis. Incisors and canines are measured in 3D, the other teeth on height maps; enabled ramps are part of the aligners; the equilibration grinds virtually until both sides touch. Returns the thickness, the openings at molars and incisors, the teeth in contact per side and a sentence in Italian. Both arches need teeth and gum separated; the arch with fewer aligners stays at its last. { aligners-doc-one-arch } The settings used are kept in the case unless save is false. Parameters: stage, mode, thickness_mm, min_thickness_mm, opening_target_mm, closing, hinge_posterior_mm, hinge_height_mm, equilibrate, equilibrate_teeth_per_side, equilibrate_max_mm and save.
aligners-cmd-bite-ramps-doc = Bite ramps are small bumps on the outer surface of an aligner that the opposing teeth rest on. Actions: propose (the default): when the overbite of the incisors at the stage is beyond overbite_min_mm, a ramp on the palatal face of every upper central and lateral incisor under the aligner that the lower incisors reach, its top turned half way between the face and the occlusal plane, of width_mm x depth_mm x height_mm, replacing the ramps proposed before, keeping those placed by hand and turning the ramps on; add: a ramp by hand on tooth at point with the outward normal; remove: the ramps of tooth, all of them without it; set: only the settings. The ramps follow their tooth at every stage, the shell unites them with the aligner and the bite with the aligners counts them. Both arches need teeth and gum separated. { aligners-doc-one-arch } A case with one arch has no ramps in its aligners, even if it still stores some. Parameters: action, stage, enabled, tooth, point, normal, width_mm, depth_mm, height_mm and overbite_min_mm.
