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
