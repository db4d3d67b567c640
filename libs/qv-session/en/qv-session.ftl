# Headless session: labels and documentation of its built-in commands, and
# the errors of the case commands. Shared by the command-line tool, the MCP
# server, the desktop workspace and its control bridge.

session-cmd-project-new = New project
session-cmd-project-new-doc = Starts a new empty project (unsaved). Parameters: patient_code (optional pseudonymised code). Clears the undo history and the step history.
session-cmd-project-open = Open project
session-cmd-project-open-doc = Opens a .qvprj project file. Parameters: path. Damaged or newer files open read-only; the load issues are returned.
session-cmd-project-save = Save project
session-cmd-project-save-doc = Saves the project as .qvprj (atomic write, one .bak kept). Parameters: path (optional; defaults to the open file, the .qvprj extension is added when missing).
session-cmd-case-import = Import scan
session-cmd-case-import-doc = Imports STL, OBJ or PLY scans into the case, as one undoable step. Arches are converted to millimetres; a bite scan, known from its role or its file name, stays as it is in the file, with a units_suspect warning when its size fits another unit. PLY and OBJ meshes are kept as the file stores them; points stored more than once (open seams of a scan exported in pieces) give an unwelded_seams warning. Parameters: path (one file) or files (a list of objects with path and an optional role), exactly one of the two; role (auto, upper, lower or bite). With auto or no role the import decides: the file name, otherwise a free arch, marked provisional because it is a guess (a module may offer its own import-scans command that also recognises the arch from the geometry). With files, role is the default for the entries without their own role. A scan with a role or a name hint replaces the one with the same role, except that a provisional scan moves to the free arch instead; a scan with neither never replaces one and fails with needs_role when no arch is free. An upper or lower role given to two or more files fails with role_clash for all of them. A case holds at most 2 bite scans. While a module holds data this version cannot read, a file that would replace or move an arch fails with arches_locked; free arches and bite scans still work. Output: scan_id, role, role_source (explicit, file_name, detected, detected_unsure or provisional), source_name, source_units, mesh, vertices, faces and replaced describe the first imported scan; imported lists every imported scan with the same fields plus path; warnings (code, key, args, message), failed (path, code, reason, detail), moved, cleanup (faces removed) and module_cleared report the rest. A batch with some failed files still succeeds, with failed filled in; when nothing is imported the command fails with the reasons and the case is unchanged.
session-cmd-case-set-role = Set scan role
session-cmd-case-set-role-doc = Changes the role of a scan, as one undoable step. Parameters: from (upper, lower or bite: the role the scan has now), to (the role it gets), scan_id (only needed when from is bite and the case has two bite scans). The role becomes explicit; with from equal to to nothing else changes, so it confirms a role that was only a guess, including detected_unsure (recognised from the geometry, but worth checking). A scan already on the target arch takes the from role, so the two swap. A case holds at most 2 bite scans: moving a third one to bite fails. While a module holds data this version cannot read, a change that touches an arch fails. When an arch changes, the world frame is reset and what the modules computed from those scans is cleared (module_cleared). Output: scan_id, source_name, from, to, role_source, swapped (the scan that took the other role, or null), world_frame_reset, module_cleared.
session-cmd-case-remove-scan = Remove scan
session-cmd-case-remove-scan-doc = Removes a scan of any role (upper, lower or bite) from the case, as one undoable step: edit.undo brings it back with everything it cleared. Parameter: scan_id (the id listed by inspect scans). When an arch scan is removed, the world frame is reset and what the modules computed from it is cleared, as when it is replaced; when a bite scan is removed, the modules clear what depends on that scan (for Aligners the bite registration, when it used a scan with that file name or does not say which scans it used; a virtual bite and a registration on the other bite scan stay; the arches stay where the registration moved them). While a module holds data this version cannot read, removing an arch scan fails. Its mesh leaves the project at the next save, unless something else still uses it. Output: scan_id, source_name, role, world_frame_reset, module_cleared.
session-cmd-edit-undo = Undo
session-cmd-edit-undo-doc = Reverts the last change to the case.
session-cmd-edit-redo = Redo
session-cmd-edit-redo-doc = Re-applies the last undone change.
session-cmd-steps-list = List steps
session-cmd-steps-list-doc = Lists the processing step records and, when a pipeline is known, the state of every step.
session-cmd-steps-rewind = Go back to step
session-cmd-steps-rewind-doc = Goes back to the state right before a processing step: the records of that step and of the following ones are removed. Parameters: step.
session-cmd-view-set = Set view
session-cmd-view-set-doc = Stores view parameters for the renderer (e.g. preset, width, height, visible, model scan|teeth, stage). Keys set to null are removed. Does not change the case.

# The messages below read their role through this one.
session-role = { $role ->
    [upper] upper arch
    [lower] lower arch
   *[other] bite
}

session-import-error-path-or-files = Give exactly one of path (one file) or files (a list of files).
session-import-error-no-files = The list of files is empty: give at least one file.
session-import-nothing = No scan was imported. { $reasons }

session-set-role-error-bad-id = { $id } is not a valid scan id.
session-set-role-error-no-scan = The case has no scan with the role { session-role }.
session-set-role-error-needs-scan-id = The case has more than one scan with the role { session-role }: say which one with scan_id.
session-set-role-error-wrong-scan = The scan { $id } does not have the role { session-role }.
session-set-role-error-bite-full = A case holds at most { $max } bite scans: change the role of one of them first.

session-remove-scan-error-bad-id = { $id } is not a valid scan id.
session-remove-scan-error-no-scan = The case has no scan with the id { $id }.

# Print commands
print-cmd-profiles = List printer profiles
print-cmd-profiles-doc = Lists the resin printer profiles: id, machine_name, resolution_x and resolution_y (pixels), pixel_pitch_x_um and pixel_pitch_y_um, build_mm (X, Y, Z; Z is the print height limit), layer_min_um and layer_max_um, mirror_x and mirror_y, and machine: a summary of the printer's machine parameters (name, z_travel_mm, tank_target_c, preheat_target_c, light_source, vat_max_ml, the slow and fast tilt release, entries: how many values). Built in: saturn-4-ultra-16k (Elegoo Saturn 4 Ultra 16K, machine parameters DENTAL 45). No parameters.
print-cmd-machine-params = Printer machine parameters
print-cmd-machine-params-doc = Returns the machine parameters of a printer profile, as its M5000 file sets them in the firmware: name, source, z_travel_mm (Z axis travel; the print height limit is the profile's build height), tilt_angle_deg, tank_target_c and preheat_target_c (vat temperatures), heat_cycle_limit_min, light_source (combined: the exposures of the print file are honoured), light_pwm, vat_max_ml, vat_min_level_mm, vat_size_mm, resin_estimate, slow and fast (the tilt release modes: first_layers, first_ms and after_ms per layer, speeds), estimate_correction_ms, first_layers_rest_s, saved, and entries: every value of the file with group, axis, letter, value, text and the comment of its line. Parameter: profile (optional, default saturn-4-ultra-16k). A profile without machine parameters fails with print-no-machine-params.
print-cmd-prepare = Prepare print plates
print-cmd-prepare-doc = Prepares aligner shells for direct printing and writes the plate files, without talking to the printer. Each shell is oriented with its fitting side away from the plate, gets supports on its outer side only and must pass two checks: no support contact near the fitting side, and no region of any layer starting in mid-air. The fitting side of a shell from a Quorvex export (a stampa_resina folder with modelli_termoformatura beside it) comes from the stage model it was built on, paired by the export's manifest_stampa.csv or by name (a passive shell with the last stage's model); for other parts it comes from their geometry. Then the shells are arranged on as few plates as needed (bottom-left fill, quarter turns, the tallest parts together). Parameters: inputs (a list of shell files, STL, one part each, named by the file name) or dir (every .stl file of a folder), exactly one of the two; out_dir (created when missing); the resin values, all required, as the resin maker gives them for this printer: layer_um, exposure_s, bottom_exposure_s, bottom_layers, rest_s (rest before each exposure), resin_name (1 to 31 ASCII characters), density_g_ml. Missing values are refused with print-no-resin-preset; nothing is guessed. Optional: profile (default saturn-4-ultra-16k), pwm (1 to 255, default 255), gap_mm (default 3), margin_mm (default 4). Writes per plate plate_NN.goo (GOO V3, for the printer) and plate_NN.stl (the plate with its supports, to compare in another slicer), then summary.json. Returns the summary: per plate the parts, layers, volume_ml and weight_g (supports included), est_time_s (preheat, then every layer's exposure, rest and tilt release from the machine parameters, assuming the slow release mode), height_mm, tank_target_c, preheat_s, release and resin_needed_ml (the plate's resin plus what must stay in the vat); per part its plate (index), orientation, contacts, quarter_turns, offset_mm and fitting_source (model or geometry); the totals. Fails naming the part with print-model-mismatch (a shell that does not lie on its stage model: another frame or another stage), print-fitting-contact, print-island-unsupported, print-part-too-tall or print-part-too-big, and with print-vat-overflow when a plate needs more resin than the vat holds. Before slicing, a part that is not a closed, consistently oriented solid with a positive volume (open or non-manifold edges, flipped or inward triangles) is refused with print-invalid-part. The files are staged and swapped in only when all are written: a failed or cancelled run leaves out_dir as it was, and plate_NN.goo/.stl of an earlier run that this run did not write are removed (nothing else). The summary also carries profile_validated (true or false) and warnings, a list of code and message; while the profile's scale and left/right orientation are not checked against the printer it holds print-profile-not-validated: verify the size of a test piece before use. Printing is not blocked.

# Scan commands
scan-cmd-devices = List scanners
scan-cmd-devices-doc = Lists the connected 3D scanners of every backend (backend, id, name, serial) and the state of each backend (available, with an error_code when it cannot be used, e.g. sdk-missing). The simulated scanner backend sim is always available.
scan-cmd-connect = Connect scanner
scan-cmd-connect-doc = Connects a scanner. Parameters (all optional): backend (revopoint-usb: a Revopoint MINI 2 on USB, Linux, no SDK needed; revopoint-sdk: through the Revopoint SDK installed by the user; sim: the simulated scanner), device (id from the list of scanners). Without them the first hardware scanner found is used, else the simulated upper typodont. options (sim backend only) tunes the simulated device: realtime, frames (stop after this many), width, height, fps, noise_mm, dropout, period_frames, seed.
scan-cmd-disconnect = Disconnect scanner
scan-cmd-disconnect-doc = Ends any acquisition, discards the live scan and closes the scanner. The scan already stopped and edited stays available.
scan-cmd-start = Start scanning
scan-cmd-start-doc = Starts the acquisition, or continues the stopped scan. Frames are tracked and fused into the live point cloud.
scan-cmd-pause = Pause scanning
scan-cmd-pause-doc = Stops fusing frames; tracking continues, so the scanner can be repositioned and the scan resumed.
scan-cmd-resume = Resume scanning
scan-cmd-resume-doc = Resumes fusing frames after a pause.
scan-cmd-stop = Stop scanning
scan-cmd-stop-doc = Ends the acquisition. The fused point cloud becomes the scan to clean up, mesh and import. Returns the number of points.
scan-cmd-reset = Reset scan
scan-cmd-reset-doc = Discards the acquired scan and its edits; the scanner stays connected.
scan-cmd-status = Scan status
scan-cmd-status-doc = Returns the acquisition state (state, device, frames, fused_frames, tracking_lost, tracking_ok, points, fps, error, world_angles_deg: the turntable rotate and tilt angles when the world frame was set; world_from_camera: the scan world frame from the camera of the first fused frame, column-major 3x4; rig_world: the world is the calibrated rig frame, +Z the turntable axis up from the platter, origin on the platter, +X toward the scanner, otherwise +Z is the true up measured by the scanner's IMU when imu_world, else the camera's up; imu_world: the up came from the scanner's IMU, oriented by a stored calibration of this scanner; scanner_deg: the scanner tilt, positive looking down, and yaw in that frame), auto (progress of the latest automatic turntable scan: state, step, steps, tilt_deg, error, or null) and, once stopped, the editable scan (points, mesh_vertices, mesh_faces, can_undo, can_redo).
scan-cmd-mesh-build = Build mesh
scan-cmd-mesh-build-doc = Builds the mesh of the stopped scan. Parameter: resolution_mm (0.05 to 5, the smaller the finer and heavier). A scan that kept its stops (automatic stop-and-capture) and whose cloud is unedited is rebuilt from the stops, like scan.reconstruct (0.05 to 1 mm); otherwise the mesh is built from the point cloud. Returns the vertex and face counts and method (stops or cloud).
scan-cmd-reconstruct = Rebuild fine mesh
scan-cmd-reconstruct-doc = Rebuilds the mesh of the stopped scan from the stops an automatic stop-and-capture scan kept, at the resolution of the scanner, as an undoable step: the poses of the stops are refined against each other, then the stops are fused into a fine volume and meshed. Parameters (optional): resolution_mm (0.05 to 1, default 0.1), refine (default true). Returns the vertex and face counts and the report under reconstruction. Fails with scan-no-stops for hand-held and continuous scans.
scan-cmd-mesh = Repair mesh
scan-cmd-mesh-doc = Applies one repair to the mesh, undoable with scan.undo. Parameter op is an object with the field op: fill-holes (max_edges), smooth (iterations, lambda, mu), remove-islands (min_fraction), decimate (ratio), finish (min_island_fraction, default 1: the main component only; max_error_mm, default 0.015): cleans the mesh, closes every hole except the open base and optimises it within max_error_mm in one step, with its report under finish.
scan-cmd-undo = Undo scan edit
scan-cmd-undo-doc = Reverts the last cloud or mesh edit of the scan. Does not touch the case.
scan-cmd-redo = Redo scan edit
scan-cmd-redo-doc = Re-applies the last undone cloud or mesh edit of the scan.
scan-cmd-import = Import scan into the case
scan-cmd-import-doc = Imports the scan mesh into the case as an undoable step, like an imported file. Parameter: role (upper, lower or bite; optional). Uses the import command of the active module when it has one, else case.import. Needs a mesh: build it first.
scan-cmd-settings = Scan settings
scan-cmd-settings-doc = Sets and returns the acquisition settings. Parameters (all optional, applied when the scan is not running): live_voxel_mm (0.05 to 5), min_depth_mm, max_depth_mm, exposure_us (0 for automatic exposure), roi_radius_mm (5 to 200, default 45) and roi_height_mm (5 to 300, default 60): the cylinder around the turntable axis that the frames are cropped to when a turntable calibration is in use, use_roi (default true).
scan-cmd-export = Export scan
scan-cmd-export-doc = Writes the scan. Parameters: path, what (cloud: PLY point cloud; mesh: STL, PLY or OBJ by the extension of path, PLY for any other; stops: the stops kept by an automatic stop-and-capture scan, into the directory path, stops.json and one depth file per stop, for offline analysis).
scan-cmd-cloud = Edit point cloud
scan-cmd-cloud-doc = Applies one edit to the point cloud of the stopped scan, undoable with scan.undo. Parameter op is an object with the field op: downsample (voxel_mm), remove-statistical (k, std_ratio), remove-radius (radius_mm, min_neighbors), isolate (radius_mm), smooth (k, iterations, strength), delete-aabb (min, max), delete-sphere (center, radius_mm), delete-plane (point, normal), delete-indices (indices), estimate-normals (k). A cloud edit drops the mesh.
