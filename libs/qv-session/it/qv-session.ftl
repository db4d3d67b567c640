# Sessione senza finestra: etichette e documentazione dei comandi incorporati
# ed errori dei comandi del caso.

session-cmd-project-new = Nuovo progetto
session-cmd-project-new-doc = Avvia un nuovo progetto vuoto (non salvato). Parametri: patient_code (codice pseudonimizzato, facoltativo). Svuota la cronologia di annullamento e quella dei passaggi.
session-cmd-project-open = Apri progetto
session-cmd-project-open-doc = Apre un file di progetto .qvprj. Parametri: path. I file danneggiati o di una versione più recente si aprono in sola lettura; vengono restituiti i problemi di caricamento.
session-cmd-project-save = Salva progetto
session-cmd-project-save-doc = Salva il progetto come .qvprj (scrittura atomica, viene tenuta una copia .bak). Parametri: path (facoltativo; per impostazione predefinita il file aperto, l'estensione .qvprj viene aggiunta quando manca).
session-cmd-case-import = Importa scansione
session-cmd-case-import-doc = Importa nel caso scansioni STL, OBJ o PLY, come un unico passo annullabile. Le arcate vengono convertite in millimetri; una scansione del morso, riconosciuta dal ruolo o dal nome del file, resta come è nel file, con un avviso units_suspect quando le sue dimensioni corrispondono a un'altra unità. Le mesh PLY e OBJ restano come il file le memorizza; i punti memorizzati più volte (cuciture aperte di una scansione esportata a pezzi) danno un avviso unwelded_seams. Parametri: path (un file) oppure files (un elenco di oggetti con path e un role facoltativo), esattamente uno dei due; role (auto, upper, lower o bite). Con auto o senza ruolo decide l'importazione: il nome del file, altrimenti un'arcata libera, segnata come provvisoria perché è un'ipotesi (un modulo può offrire un proprio comando import-scans che riconosce l'arcata anche dalla geometria). Con files, role è il valore predefinito per le voci senza un ruolo proprio. Una scansione con un ruolo o un indizio nel nome sostituisce quella con lo stesso ruolo, tranne che una scansione provvisoria si sposta invece sull'arcata libera; una scansione senza l'uno né l'altro non ne sostituisce mai un'altra e fallisce con needs_role quando nessuna arcata è libera. Un ruolo upper o lower dato a due o più file fallisce con role_clash per tutti. Un caso contiene al massimo 2 scansioni del morso. Finché un modulo contiene dati che questa versione non sa leggere, un file che sostituirebbe o sposterebbe un'arcata fallisce con arches_locked; le arcate libere e le scansioni del morso funzionano ancora. Risultato: scan_id, role, role_source (explicit, file_name, detected, detected_unsure o provisional), source_name, source_units, mesh, vertices, faces e replaced descrivono la prima scansione importata; imported elenca ogni scansione importata con gli stessi campi più path; warnings (code, key, args, message), failed (path, code, reason, detail), moved, cleanup (facce rimosse) e module_cleared riportano il resto. Un gruppo con alcuni file falliti riesce comunque, con failed compilato; quando non viene importato nulla il comando fallisce con i motivi e il caso resta invariato.
session-cmd-case-set-role = Imposta ruolo della scansione
session-cmd-case-set-role-doc = Cambia il ruolo di una scansione, come un unico passo annullabile. Parametri: from (upper, lower o bite: il ruolo che la scansione ha ora), to (il ruolo che riceve), scan_id (necessario solo quando from è bite e il caso ha due scansioni del morso). Il ruolo diventa esplicito; con from uguale a to non cambia nient'altro, così conferma un ruolo che era solo un'ipotesi, anche detected_unsure (riconosciuto dalla geometria, ma da controllare). Una scansione che è già sull'arcata di destinazione prende il ruolo from, così le due si scambiano. Un caso contiene al massimo 2 scansioni del morso: spostarne una terza sul morso fallisce. Finché un modulo contiene dati che questa versione non sa leggere, una modifica che tocca un'arcata fallisce. Quando un'arcata cambia, il sistema di riferimento del mondo viene azzerato e ciò che i moduli hanno calcolato da quelle scansioni viene cancellato (module_cleared). Risultato: scan_id, source_name, from, to, role_source, swapped (la scansione che ha preso l'altro ruolo, oppure null), world_frame_reset, module_cleared.
session-cmd-case-remove-scan = Rimuovi scansione
session-cmd-case-remove-scan-doc = Rimuove dal caso una scansione di qualsiasi ruolo (upper, lower o bite), come un unico passo annullabile: edit.undo la riporta con tutto ciò che aveva cancellato. Parametro: scan_id (l'id elencato da inspect scans). Quando si rimuove una scansione di un'arcata, il sistema di riferimento del mondo viene azzerato e ciò che i moduli hanno calcolato da essa viene cancellato, come quando viene sostituita; quando si rimuove una scansione del morso, i moduli cancellano ciò che dipende da quella scansione (per Aligners la registrazione del morso, quando ha usato una scansione con quel nome di file o non dice quali scansioni ha usato; un morso virtuale e una registrazione sull'altra scansione del morso restano; le arcate restano dove la registrazione le ha spostate). Finché un modulo contiene dati che questa versione non sa leggere, rimuovere la scansione di un'arcata fallisce. La sua mesh lascia il progetto al salvataggio successivo, a meno che qualcos'altro la usi ancora. Risultato: scan_id, source_name, role, world_frame_reset, module_cleared.
session-cmd-edit-undo = Annulla
session-cmd-edit-undo-doc = Annulla l'ultima modifica al caso.
session-cmd-edit-redo = Ripeti
session-cmd-edit-redo-doc = Riapplica l'ultima modifica annullata.
session-cmd-steps-list = Elenca passaggi
session-cmd-steps-list-doc = Elenca i record dei passaggi di elaborazione e, quando è nota una sequenza, lo stato di ogni passaggio.
session-cmd-steps-rewind = Torna al passaggio
session-cmd-steps-rewind-doc = Torna allo stato subito prima di un passaggio di elaborazione: i record di quel passaggio e dei successivi vengono rimossi. Parametri: step.
session-cmd-view-set = Imposta vista
session-cmd-view-set-doc = Memorizza i parametri di vista per il renderer (ad es. preset, width, height, visible, model scan|teeth, stage). Le chiavi impostate a null vengono rimosse. Non modifica il caso.

# I messaggi seguenti leggono il ruolo tramite questo.
session-role = { $role ->
    [upper] arcata superiore
    [lower] arcata inferiore
   *[other] morso
}

session-import-error-path-or-files = Indica esattamente uno tra path (un file) e files (un elenco di file).
session-import-error-no-files = L'elenco dei file è vuoto: indica almeno un file.
session-import-nothing = Nessuna scansione è stata importata. { $reasons }

session-set-role-error-bad-id = { $id } non è un id di scansione valido.
session-set-role-error-no-scan = Il caso non ha nessuna scansione con il ruolo { session-role }.
session-set-role-error-needs-scan-id = Il caso ha più di una scansione con il ruolo { session-role }: indica quale con scan_id.
session-set-role-error-wrong-scan = La scansione { $id } non ha il ruolo { session-role }.
session-set-role-error-bite-full = Un caso contiene al massimo { $max } scansioni del morso: cambia prima il ruolo di una di esse.

session-remove-scan-error-bad-id = { $id } non è un id di scansione valido.
session-remove-scan-error-no-scan = Il caso non ha nessuna scansione con l'id { $id }.

# Comandi di stampa
print-cmd-profiles = Elenca profili di stampante
print-cmd-profiles-doc = Elenca i profili delle stampanti a resina: id, machine_name, resolution_x e resolution_y (pixel), pixel_pitch_x_um e pixel_pitch_y_um, build_mm (X, Y, Z; Z è il limite di altezza di stampa), layer_min_um e layer_max_um, mirror_x e mirror_y, e machine: un riassunto dei parametri macchina della stampante (name, z_travel_mm, tank_target_c, preheat_target_c, light_source, vat_max_ml, il distacco lento e veloce, entries: quanti valori). Incluso: saturn-4-ultra-16k (Elegoo Saturn 4 Ultra 16K, parametri macchina DENTAL 45). Nessun parametro.
print-cmd-machine-params = Parametri macchina della stampante
print-cmd-machine-params-doc = Restituisce i parametri macchina di un profilo di stampante, come li imposta nel firmware il suo file M5000: name, source, z_travel_mm (corsa dell'asse Z; il limite di altezza di stampa è l'altezza di costruzione del profilo), tilt_angle_deg, tank_target_c e preheat_target_c (temperature della vasca), heat_cycle_limit_min, light_source (combined: le esposizioni del file di stampa sono rispettate), light_pwm, vat_max_ml, vat_min_level_mm, vat_size_mm, resin_estimate, slow e fast (i modi di distacco: first_layers, first_ms e after_ms per strato, velocità), estimate_correction_ms, first_layers_rest_s, saved, ed entries: ogni valore del file con group, axis, letter, value, text e il commento della sua riga. Parametro: profile (facoltativo, predefinito saturn-4-ultra-16k). Un profilo senza parametri macchina fallisce con print-no-machine-params.
print-cmd-prepare = Prepara piatti di stampa
print-cmd-prepare-doc = Prepara le mascherine per la stampa diretta e scrive i file dei piatti, senza parlare con la stampante. Ogni mascherina è orientata con il lato di appoggio lontano dal piatto, riceve supporti solo sul lato esterno e deve superare due controlli: nessun contatto di supporto vicino al lato di appoggio e nessuna regione di uno strato che inizi nel vuoto. Il lato di appoggio di una mascherina da un'esportazione Quorvex (una cartella stampa_resina con modelli_termoformatura accanto) viene dal modello di stadio su cui è stata costruita, abbinato da manifest_stampa.csv dell'esportazione o per nome (una mascherina passiva con il modello dell'ultimo stadio); per le altre parti viene dalla loro geometria. Poi le mascherine sono disposte sul minor numero di piatti (riempimento dal basso a sinistra, quarti di giro, le parti più alte insieme). Parametri: inputs (un elenco di file di mascherine, STL, una parte ciascuno, con il nome del file) o dir (ogni file .stl di una cartella), esattamente uno dei due; out_dir (creata se manca); i valori della resina, tutti obbligatori, come li dà il produttore della resina per questa stampante: layer_um, exposure_s, bottom_exposure_s, bottom_layers, rest_s (pausa prima di ogni esposizione), resin_name (da 1 a 31 caratteri ASCII), density_g_ml. I valori mancanti sono rifiutati con print-no-resin-preset; nulla è indovinato. Facoltativi: profile (predefinito saturn-4-ultra-16k), pwm (da 1 a 255, predefinito 255), gap_mm (predefinito 3), margin_mm (predefinito 4). Scrive per ogni piatto plate_NN.goo (GOO V3, per la stampante) e plate_NN.stl (il piatto con i supporti, da confrontare in un altro slicer), poi summary.json. Restituisce il riepilogo: per piatto le parti, layers, volume_ml e weight_g (supporti inclusi), est_time_s (preriscaldamento, poi esposizione, pausa e distacco di ogni strato dai parametri macchina, nel modo di distacco lento), height_mm, tank_target_c, preheat_s, release e resin_needed_ml (la resina del piatto più quella che deve restare nella vasca); per parte il suo piatto (indice), orientation, contacts, quarter_turns, offset_mm e fitting_source (model o geometry); i totali. Fallisce indicando la parte con print-model-mismatch (una mascherina che non giace sul suo modello di stadio: altro riferimento o altro stadio), print-fitting-contact, print-island-unsupported, print-part-too-tall o print-part-too-big, e con print-vat-overflow quando un piatto richiede più resina di quanta ne contenga la vasca. Prima dello slicing, una parte che non è un solido chiuso, orientato in modo coerente e di volume positivo (bordi aperti o non manifold, triangoli capovolti o rivolti verso l'interno) è rifiutata con print-invalid-part. I file sono preparati e scambiati solo quando sono tutti scritti: un'esecuzione fallita o annullata lascia out_dir com'era, e i plate_NN.goo/.stl di un'esecuzione precedente che questa non ha scritto sono rimossi (nient'altro). Il riepilogo porta anche profile_validated (true o false) e warnings, un elenco di code e message; finché la scala e l'orientamento sinistra/destra del profilo non sono verificati sulla stampante contiene print-profile-not-validated: verificare la misura di un pezzo di prova prima dell'uso. La stampa non è bloccata.

# Comandi di scansione
scan-cmd-devices = Elenca scanner
scan-cmd-devices-doc = Elenca gli scanner 3D collegati di ogni backend (backend, id, name, serial) e lo stato di ogni backend (available, con un error_code quando non si può usare, ad es. sdk-missing). Il backend dello scanner simulato sim è sempre disponibile.
scan-cmd-connect = Collega scanner
scan-cmd-connect-doc = Collega uno scanner. Parametri (tutti facoltativi): backend (revopoint-usb: un Revopoint MINI 2 su USB, Linux, senza SDK; revopoint-sdk: tramite l'SDK Revopoint installato dall'utente; sim: lo scanner simulato), device (id dall'elenco degli scanner). Senza di essi si usa il primo scanner hardware trovato, altrimenti il typodont superiore simulato. options (solo backend sim) regola il dispositivo simulato: realtime, frames (si ferma dopo questo numero), width, height, fps, noise_mm, dropout, period_frames, seed.
scan-cmd-disconnect = Scollega scanner
scan-cmd-disconnect-doc = Termina l'acquisizione in corso, scarta la scansione dal vivo e chiude lo scanner. La scansione già fermata e modificata resta disponibile.
scan-cmd-start = Avvia scansione
scan-cmd-start-doc = Avvia l'acquisizione, o continua la scansione fermata. I fotogrammi vengono tracciati e fusi nella nuvola di punti dal vivo.
scan-cmd-pause = Metti in pausa la scansione
scan-cmd-pause-doc = Smette di fondere i fotogrammi; il tracciamento continua, così lo scanner può essere riposizionato e la scansione ripresa.
scan-cmd-resume = Riprendi scansione
scan-cmd-resume-doc = Riprende la fusione dei fotogrammi dopo una pausa.
scan-cmd-stop = Ferma scansione
scan-cmd-stop-doc = Termina l'acquisizione. La nuvola di punti fusa diventa la scansione da ripulire, trasformare in mesh e importare. Restituisce il numero di punti.
scan-cmd-reset = Azzera scansione
scan-cmd-reset-doc = Scarta la scansione acquisita e le sue modifiche; lo scanner resta collegato.
scan-cmd-status = Stato della scansione
scan-cmd-status-doc = Restituisce lo stato dell'acquisizione (state, device, frames, fused_frames, tracking_lost, tracking_ok, points, fps, error, world_angles_deg, world_from_camera, rig_world, imu_world, scanner_deg, vendor), il riepilogo dell'editor della scansione (editor: points, mesh_vertices, mesh_faces, can_undo, can_redo; null senza scansione fermata) e auto (la scansione automatica con piattaforma, o null).
scan-cmd-mesh-build = Crea mesh
scan-cmd-mesh-build-doc = Crea la mesh della scansione fermata. Parametro: resolution_mm (da 0,05 a 5, più è piccola più la mesh è fine e pesante). Restituisce il numero di vertici e di facce e method (cloud: la mesh è creata dalla nuvola di punti).
scan-cmd-undo = Annulla modifica della scansione
scan-cmd-undo-doc = Annulla l'ultima modifica della nuvola o della mesh della scansione. Non tocca il caso.
scan-cmd-redo = Ripristina modifica della scansione
scan-cmd-redo-doc = Riapplica l'ultima modifica annullata della nuvola o della mesh della scansione.
scan-cmd-import = Importa scansione nel caso
scan-cmd-import-doc = Importa la mesh della scansione nel caso come passo annullabile, come un file importato. Parametro: role (upper, lower o bite; facoltativo). Usa il comando di importazione del modulo attivo quando ne ha uno, altrimenti case.import. Serve una mesh: creala prima.
scan-cmd-settings = Impostazioni di scansione
scan-cmd-settings-doc = Imposta e restituisce le impostazioni di acquisizione. Parametri (tutti facoltativi, applicati quando la scansione non è in corso): live_voxel_mm (da 0,05 a 5), min_depth_mm, max_depth_mm, exposure_us (0 per l'esposizione automatica), roi_radius_mm (da 5 a 200, predefinito 45) e roi_height_mm (da 5 a 300, predefinito 60): il cilindro attorno all'asse della piattaforma a cui vengono ritagliati i fotogrammi quando è in uso una calibrazione della piattaforma, use_roi (predefinito true).
scan-cmd-export = Esporta scansione
scan-cmd-export-doc = Scrive la scansione. Parametri: path, what (cloud: nuvola di punti PLY; mesh: STL, PLY o OBJ secondo l'estensione di path, PLY per ogni altra; stops: le soste conservate da una scansione automatica con soste e acquisizione, nella cartella path, stops.json e un file di profondità per sosta, per l'analisi offline).
scan-cmd-cloud = Modifica nuvola di punti
scan-cmd-cloud-doc = Applica una modifica alla nuvola di punti della scansione fermata, annullabile con scan.undo. Il parametro op è un oggetto con il campo op: downsample (voxel_mm), remove-statistical (k, std_ratio), remove-radius (radius_mm, min_neighbors), isolate (radius_mm), smooth (k, iterations, strength), delete-aabb (min, max), delete-sphere (center, radius_mm), delete-plane (point, normal), delete-indices (indices), estimate-normals (k). Una modifica della nuvola elimina la mesh.
