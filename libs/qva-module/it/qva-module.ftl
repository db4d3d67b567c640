# Messaggi del modulo Allineatori.
# Convenzioni delle chiavi: le voci di menu sono aligners-menu-<percorso> e le
# descrizioni aligners-desc-<percorso>, dove <percorso> è l'id del comando dopo
# "aligners." con ogni punto sostituito da un trattino (gli id Fluent non
# possono contenere punti). Le etichette dei comandi che non sono voci di menu
# iniziano con aligners-cmd-; gli errori con aligners-err-, gli avvisi con
# aligners-warn-.


## General

aligners-name = Allineatori
aligners-select-hint = Seleziona una voce del menu Allineatori.
aligners-status-stub = Non ancora disponibile
aligners-status-stub-detail = Questa funzione è prevista e non è ancora realizzata.

## Menu and tools

aligners-menu-case = Caso
aligners-desc-case = Porta nel caso le scansioni del paziente, oppure ottieni un piano completo in un colpo solo.
aligners-menu-case-import-scans = Importa scansioni
aligners-desc-case-import-scans = Carica nel caso le scansioni dell'arcata superiore e inferiore (STL, PLY, OBJ) senza avviare alcuna elaborazione.
aligners-menu-auto = Esegui tutto in automatico
aligners-desc-auto = Ti dà un piano completo dalle scansioni, dalla ricerca dei denti al calendario degli allineatori.
aligners-menu-teeth = Denti
aligners-desc-teeth = Trova i denti sulle scansioni e trasformali in denti 3D che si possono spostare.
aligners-menu-teeth-find = Trova i denti
aligners-desc-teeth-find = Mette un punto dente numerato (FDI) su ogni dente di ciascuna arcata, dopo aver messo il paziente in posizione.
aligners-menu-preparation-segmentation-automatic = Separa denti e gengiva
aligners-desc-preparation-segmentation-automatic = Colora ogni dente sulla scansione, così che ciascuno si distingua dalla gengiva.
aligners-menu-teeth-build = Denti 3D
aligners-desc-teeth-build = Ti dà ogni dente come modello 3D chiuso con il suo asse, e una gengiva che segue i denti.
aligners-menu-diagnosis = Diagnosi
aligners-desc-diagnosis = Misura lo spazio, l'affollamento e la difficoltà del caso.
aligners-menu-diagnosis-space-analysis = Analisi del caso
aligners-desc-diagnosis-space-analysis = Ti dà l'analisi dello spazio, l'indice di irregolarità di Little, i rapporti di Bolton e la difficoltà del caso.
aligners-menu-planning = Piano
aligners-desc-planning = Decidi dove devono arrivare i denti e quanti allineatori servono.
aligners-menu-occlusion-align = Morso
aligners-desc-occlusion-align = Mostra come si incontrano le due arcate, dalla scansione del morso quando il caso ne ha una e come stima altrimenti, con una mappa dei contatti; con una sola arcata non c'è morso e non si stima nulla.
aligners-menu-planning-setup-automatic = Posizione finale
aligners-desc-planning-setup-automatic = Propone dove dovrebbe arrivare ogni dente, entro limiti di movimento sicuri.
aligners-menu-planning-aligners = Allineatori
aligners-desc-planning-aligners = Divide il movimento in una sequenza di allineatori e ti dà il loro calendario.
aligners-menu-review-classify = Revisione clinica
aligners-desc-review-classify = Le classificazioni che il programma propone dalle evidenze (difficoltà del caso, schema degli allineatori, attacchi, ogni dente), da confermare o cambiare prima della produzione.
aligners-menu-production = Produzione
aligners-desc-production = Ottieni i file per la stampante e i modelli da studio.
aligners-menu-output-export-all = Esporta per la stampa
aligners-desc-output-export-all = Scrive in una cartella i modelli e gli allineatori di ogni stadio, pronti da stampare, con il controllo di stampa, la relazione e l'elenco dei file.
aligners-menu-production-print = Stampa
aligners-desc-production-print = Mostra quali allineatori sono stampati e quali restano da stampare, e apre con essi la finestra di stampa.
aligners-menu-output-study-models = Modelli da studio
aligners-desc-output-study-models = Ti dà i modelli da studio ortodontici su una base rifilata, in stile europeo o americano (ABO).
aligners-menu-followup = Visite
aligners-desc-followup = Confronta il trattamento con il piano e correggilo.
aligners-menu-followup-visits = Visita di controllo
aligners-desc-followup-visits = Confronta una nuova scansione con il piano e ti dice quali denti sono in linea e quali sono indietro.
aligners-menu-followup-tracking = Ripianifica
aligners-desc-followup-tracking = Crea una nuova serie di allineatori dall'ultima visita di controllo, tenendo quelli già consegnati.
aligners-menu-preparation-numbering-place-seeds = Segna un dente
aligners-desc-preparation-numbering-place-seeds = Mette con il mouse un punto dente su un dente e gli dà il suo numero FDI.
aligners-menu-preparation-numbering-delete-seed = Elimina un dente
aligners-desc-preparation-numbering-delete-seed = Toglie il punto dente di un dente trovato per errore; il dente non viene registrato come assente.
aligners-menu-preparation-numbering-renumber = Cambia il numero di un dente
aligners-desc-preparation-numbering-renumber = Cambia il numero FDI di un dente, o scambia i numeri di due denti.
aligners-menu-preparation-numbering-mark-missing = Dente assente
aligners-desc-preparation-numbering-mark-missing = Registra che un dente è assente, così che il suo spazio resti vuoto.
aligners-menu-preparation-segmentation-manual-brush = Pennello dei denti
aligners-desc-preparation-segmentation-manual-brush = Dipinge a mano un dente o la gengiva sulla scansione, dove i colori sono sbagliati.
aligners-menu-preparation-segmentation-clean-borders = Pulisci i bordi
aligners-desc-preparation-segmentation-clean-borders = Toglie piccole macchie isolate e leviga il bordo tra denti e gengiva.
aligners-menu-planning-movements = Sposta un dente
aligners-desc-planning-movements = Sposta e ruota a mano un dente, nella posizione finale o in un allineatore.
aligners-menu-planning-setup-line = Linea d'arcata
aligners-desc-planning-setup-line = Mostra la linea d'arcata su cui la posizione finale allinea le cuspidi e ti fa spostare i suoi punti; applicala per calcolare su di essa la posizione finale, o torna alla linea automatica.
aligners-menu-occlusion-bite-registration-three-points = Tre punti
aligners-desc-occlusion-bite-registration-three-points = Registra il morso da punti scelti a mano quando la registrazione automatica non riesce: 3 punti ben distanti sull'arcata inferiore e gli stessi 3 sulla scansione del morso, nello stesso ordine; poi, se vuoi, lo stesso per l'arcata superiore.

## Command labels

aligners-cmd-detect-arch = Riconoscimento dell'arcata
aligners-cmd-set-arch = Scegli l'arcata
aligners-cmd-make-base = Chiudi con una base
aligners-cmd-frame-world = Posizione del paziente
aligners-cmd-demo-generate = Arcata dimostrativa
aligners-cmd-autoseed-orientation = Orientamento automatico
aligners-cmd-autoseed-numbering = Numera i denti
aligners-cmd-find-teeth-settings = Impostazioni di Trova i denti
aligners-cmd-segmentation-settings = Impostazioni di Separa denti e gengiva
aligners-cmd-segmentation-check = Controlla i denti separati
aligners-cmd-teeth-frames = Assi e larghezze dei denti
aligners-cmd-reconstruction-automatic = Chiudi tutti i denti 3D
aligners-cmd-reconstruction-rebuild-tooth = Ricostruisci un dente 3D
aligners-cmd-gingiva = Gengiva
aligners-cmd-diagnosis-little-index = Indice di irregolarità di Little
aligners-cmd-diagnosis-bolton = Analisi di Bolton
aligners-cmd-diagnosis-complexity = Punteggio di complessità
aligners-cmd-diagnosis-edit-values = Correggi a mano l'analisi del caso
aligners-cmd-setup-settings = Impostazioni di Posizione finale
aligners-cmd-setup-reset = Torna alla posizione iniziale
aligners-cmd-staging-automatic = Sequenza degli allineatori
aligners-cmd-staging-settings = Impostazioni di Allineatori
aligners-cmd-tooth-speed = Rallenta un dente
aligners-cmd-review-decide = Decidi una voce della revisione
aligners-cmd-review-set-value = Scegli un valore della revisione
aligners-cmd-review-bulk = Decidi tutte le voci della revisione
aligners-cmd-schedule = Calendario degli allineatori
aligners-cmd-occlusion-virtual-bite = Morso virtuale
aligners-cmd-occlusion-contact-map = Mappa dei contatti
aligners-cmd-bite-icp = Morso dalle scansioni del morso
aligners-cmd-bite-correct = Correggi la compenetrazione
aligners-cmd-components-transform = Sposta, ruota o scala un componente 3D
aligners-cmd-bite-with-aligners = Morso con gli allineatori
aligners-cmd-bite-ramps = Rampe di morso
aligners-cmd-production-settings = Impostazioni di produzione
aligners-cmd-production-aligner-end = Fin dove arriva l'allineatore
aligners-cmd-shell-automatic = Guscio dell'allineatore
aligners-cmd-shell-model = Modello da stampare
aligners-cmd-shell-blockout = Modello con blockout
aligners-cmd-trim-line = Linea di rifilatura
aligners-cmd-stamp = Timbro identificativo
aligners-cmd-export = Esporta scansioni spostate e calendario
aligners-cmd-print-check = Controllo di stampa
aligners-cmd-manifest = Elenco dei file esportati
aligners-cmd-report = Pacchetto di esportazione completo
aligners-cmd-print-parts = Elenca gli allineatori da stampare
aligners-cmd-print-status = Conta gli allineatori stampati
aligners-cmd-print-mark = Segna gli allineatori stampati
aligners-cmd-view-aligner = Allineatore nella vista 3D
aligners-cmd-view-aligner-exact = Allineatore esatto di uno stadio
aligners-cmd-study-models-settings = Impostazioni dei modelli studio
aligners-cmd-numbering-sequence = Numera i denti in ordine
aligners-cmd-numbering-clear-seeds = Elimina i punti dente
aligners-cmd-manual-rebuild-tooth = Ricostruisci un dente a mano
aligners-cmd-manual-tooth-region = Mostra la zona di un dente

## Command messages

aligners-err-arch-upper = superiore
aligners-err-arch-lower = inferiore
aligners-err-no-scan-any = il caso non ha né una scansione superiore né una inferiore
aligners-err-none-seeded = nessuna arcata ha una scansione con punti dente: esegui prima { aligners-menu-teeth-find }
aligners-err-none-segmented = nessuna arcata ha i colori dei denti: esegui prima { aligners-menu-preparation-segmentation-automatic }
aligners-err-tooth-labels-missing = mancano i colori dei denti
aligners-err-no-data = i dati di Allineatori non sono leggibili
aligners-err-no-scan = il caso non ha una scansione { $arch }
aligners-err-scan-missing = manca la scansione { $arch }
aligners-err-arch-no-seeds = l'arcata { $arch } non ha punti dente: esegui prima { aligners-menu-teeth-find }
aligners-err-arch-not-segmented = l'arcata { $arch } non ha i colori dei denti: esegui prima { aligners-menu-preparation-segmentation-automatic }
aligners-err-labels-missing = mancano i colori dei denti dell'arcata { $arch }
aligners-err-labels-mismatch = i colori dei denti dell'arcata { $arch } non corrispondono alla scansione ({ $labels } colori, { $vertices } punti)
aligners-err-tooth-labels-mismatch = i colori dei denti non corrispondono alla scansione ({ $labels } colori, { $vertices } punti)
aligners-err-aligner-split = l'allineatore { $arch } { $stage } si separerebbe: i denti { $teeth } non sono uniti al resto dell'allineatore, nemmeno da una barra sopra lo spazio tra i denti; controlla i denti assenti e i segni dei denti, poi costruiscilo di nuovo
aligners-warn-segmentation-doubts = Controlla i denti dell'arcata { $arch } prima della consegna: l'analisi automatica ha lasciato denti non plausibili ({ $list }). Controlla i segni dei denti e la loro numerazione, o correggi i denti a mano.
aligners-err-no-case-data = il caso non ha dati di Allineatori
aligners-err-reference-missing = manca la scansione di riferimento
aligners-err-frame-too-few-seeds = l'arcata { $arch } ha meno di 4 punti dente: per posizionare l'arcata ne servono almeno 4 (incisivi e molari); lascia che li trovi il programma con { aligners-menu-teeth-find }, oppure mettili a mano con il suo strumento { aligners-menu-preparation-numbering-place-seeds }
aligners-err-frame-one-side = per posizionare l'arcata { $arch } servono punti dente su entrambi i lati e sugli incisivi; lascia che li trovi il programma con { aligners-menu-teeth-find }, oppure mettili a mano con il suo strumento { aligners-menu-preparation-numbering-place-seeds }
aligners-err-frame-degenerate = la scansione dell'arcata { $arch } è vuota o danneggiata
aligners-err-seed-arch-not-found = nessuna arcata dentale trovata nella scansione { $arch }: metti i punti dente a mano con { aligners-menu-preparation-numbering-place-seeds }, in { aligners-menu-teeth-find }
aligners-err-seed-too-few = trovati solo { $found } denti sull'arcata { $arch }: metti i punti dente a mano con { aligners-menu-preparation-numbering-place-seeds }, in { aligners-menu-teeth-find }
aligners-err-seed-bad-ends = l'ultimo dente di ogni lato deve essere il numero 5, 6, 7 o 8
aligners-err-seed-bad-tooth = { $fdi } non è un numero di dente valido
aligners-err-deciduous = { $fdi } è un dente deciduo (da latte): sono supportati solo i denti permanenti (da 11 a 48)
aligners-err-seed-degenerate = la scansione dell'arcata { $arch } è vuota o danneggiata
aligners-err-seg-bad-mesh = la { $part } dell'arcata { $arch } non è utilizzabile: { $fault }
aligners-err-seg-seed-not-finite = un punto dente dell'arcata { $arch } ha una posizione non valida
aligners-err-seg-decimate = non è stato possibile semplificare la scansione dell'arcata { $arch }: { $detail }
aligners-err-seg-transfer = non è stato possibile portare i colori dei denti dell'arcata { $arch } sulla scansione completa: { $detail }
aligners-err-seg-part-scan = scansione
aligners-err-seg-part-simplified = scansione semplificata
aligners-err-seg-fault-no-triangles = non ha triangoli
aligners-err-seg-fault-index = un triangolo usa un punto che non esiste
aligners-err-seg-fault-not-finite = un punto ha una posizione non valida
aligners-err-seg-target-faces = target_faces deve essere un numero tra 5000 e 200000 (ricevuto { $value })
aligners-err-seg-eta-convex = eta_convex deve essere un numero tra 0.01 e 1 (ricevuto { $value })
aligners-err-seg-sigma = sigma deve essere un numero tra 0.1 e 10 (ricevuto { $value })

## Planning commands: staging and diagnosis

aligners-cmd-staging-automatic-doc = Divide il movimento di ogni dente, da dove si trova alla sua posizione finale, in una sequenza di allineatori. Un dente riceve il numero più piccolo di allineatori che tiene ogni componente del suo movimento sotto il suo limite per allineatore e ogni punto della sua corona sotto il limite della corona; uno stadio parodontale abbassa i limiti, e un dente rallentato li ha moltiplicati per la sua velocità. Lo schema decide quando si muove ogni dente. Le corone vicine sono controllate a ogni allineatore: un dente viene trattenuto solo quando ciò abbassa la sovrapposizione peggiore della coppia su tutto il piano, altrimenti la collisione resta ed è elencata. Viene indicato l'allineatore di ogni riduzione interprossimale. Gli allineatori sono salvati con il risultato di ogni arcata. Prima devono essere misurati i denti e fatta la posizione finale. Parametri: arch (all, upper o lower), pattern, perio, collision, collision_tol_mm, overcorrection, step_linear_mm, step_vertical_mm, step_rotation_deg, step_rotation_round_deg, step_angular_deg e max_crown_step_mm; ciò che non è dato viene dalle impostazioni del caso.
aligners-cmd-staging-settings-doc = Cambia le impostazioni degli allineatori salvate nel caso: step_linear_mm e step_vertical_mm (0,05-0,5 mm), step_rotation_deg e step_rotation_round_deg (0,25-4 gradi), step_angular_deg (0,1-3 gradi), max_crown_step_mm (0,05-0,6 mm), collision_tol_mm (0-0,5 mm), perio, pattern, collision_check, overcorrection, interval_policy (fixed o adaptive), interval_days (5-21) e start_date (AAAA-MM-GG, o vuota per il giorno in cui si fa il calendario). Ciò che non è dato resta com'è. Un valore fuori intervallo non cambia nulla. Nulla viene ricalcolato; sono restituite le impostazioni ora in vigore.
aligners-cmd-tooth-speed-doc = Rallenta un dente: a ogni allineatore si muove solo per questa parte del suo movimento normale (da 0,2 a 1; 0,5 è la metà), quindi gli servono più allineatori; null o 1 gli restituisce la velocità normale. Quando la sua arcata ha una posizione finale, gli allineatori dell'arcata sono ricalcolati subito, nello stesso passo di annullamento. Restituisce la velocità tenuta e il risultato dei nuovi allineatori. Parametri: fdi e speed.
aligners-cmd-diagnosis-space-analysis-doc = Esegue l'intera diagnosi delle arcate con denti e gengiva separati, dai denti misurati, e la salva nel caso: lo spazio disponibile tra i contatti mesiali dei primi molari contro lo spazio richiesto, l'indice di irregolarità di Little, lo spazio più grande tra le corone, i rapporti di Bolton e il punteggio di complessità CAT-CAT. Una discrepanza negativa indica affollamento. Prima i denti devono essere separati e misurati. Parametro: arch (all, upper o lower).
aligners-cmd-diagnosis-little-index-doc = Esegue l'intera diagnosi e la restituisce, con l'indice di irregolarità di Little: la somma dei cinque spostamenti tra i punti di contatto anatomici dei sei denti anteriori, nel piano occlusale, con la sua categoria. Parametro: arch (all, upper o lower).
aligners-cmd-diagnosis-bolton-doc = Esegue l'intera diagnosi e la restituisce, con i rapporti di Bolton: larghezze mesio-distali inferiori su superiori, anteriore da canino a canino (norma 77,2 ± 1,65 %) e totale da primo molare a primo molare (norma 91,3 ± 1,91 %). Parametro: arch (all, upper o lower).
aligners-cmd-diagnosis-complexity-doc = Esegue l'intera diagnosi e la restituisce, con le voci CAT-CAT che la scansione fornisce (affollamento, rotazioni di premolari e incisivi laterali, deviazione della mediana, diastema maggiore) e il livello di difficoltà. Parametro: arch (all, upper o lower).
aligners-cmd-diagnosis-edit-values-doc = Sostituisce valori dell'analisi del caso di un'arcata con valori misurati da te: discrepancy (spazio disponibile meno richiesto, da -30 a 30 mm, negativo è affollamento), little (indice di Little, da 0 a 40 mm), midline_offset (da -10 a 10 mm) e largest_space (da 0 a 20 mm). Un numero scrive il valore, null torna a quello calcolato; un valore uguale a quello calcolato non è tenuto come scritto a mano. La complessità, e l'affollamento e l'indice di Little con cui pianifica la sequenza di allineatori, seguono i valori in vigore; i valori calcolati sono tenuti e tornano con un azzeramento. Un nome sconosciuto o un valore fuori intervallo rifiuta tutto il comando e non cambia nulla. Gli allineatori pianificati restano come sono e sono segnalati come non aggiornati; una nuova analisi del caso dell'arcata elimina i valori scritti a mano. Serve l'analisi del caso. Parametri: arch (upper o lower; per default l'unica arcata con un'analisi del caso) e values.
aligners-err-staging-settings-range = { $name } deve essere tra { $min } e { $max } (ricevuto { $value })
aligners-err-why-not-separated = denti e gengiva non sono separati: esegui prima { aligners-menu-preparation-segmentation-automatic }
aligners-err-why-not-measured = i denti non sono misurati: esegui prima { aligners-menu-teeth-build }
aligners-err-why-no-setup = non c'è una posizione finale: esegui prima { aligners-menu-planning-setup-automatic }
aligners-err-arch-why = l'arcata { $arch }: { $why }
aligners-err-nothing-to-stage = nessuna arcata è pronta: esegui prima { aligners-menu-preparation-segmentation-automatic }, { aligners-menu-teeth-build } e { aligners-menu-planning-setup-automatic }
aligners-err-start-date = la data di inizio { $value } non è una data: scrivila come AAAA-MM-GG, o lasciala vuota per il giorno in cui si fa il calendario
aligners-err-tooth-speed-no-tooth = il dente { $fdi } non è uno dei denti 3D del caso: costruisci prima i denti con { aligners-menu-teeth-build }
aligners-err-tooth-speed-range = la velocità di un dente va da { $min } a { $max } (ricevuto { $value })
aligners-err-no-measured-teeth = nessuna arcata ha denti misurati: esegui prima { aligners-menu-teeth-build }
aligners-err-then-measure = { $reason }: esegui prima { aligners-menu-teeth-build }
aligners-err-diagnosis-edit-empty = indica almeno un valore da scrivere o da azzerare
aligners-err-diagnosis-edit-field = { $field } non è un valore dell'analisi del caso: usa discrepancy, little, midline_offset o largest_space
aligners-err-diagnosis-edit-range = { $field } deve essere un numero tra { $min } e { $max } mm (ricevuto { $value })
aligners-err-diagnosis-edit-nothing = l'analisi del caso non è stata eseguita: esegui prima { aligners-menu-diagnosis-space-analysis }
aligners-err-diagnosis-edit-arch = entrambe le arcate hanno un'analisi del caso: indica l'arcata (upper o lower)
aligners-err-diagnosis-edit-first = l'arcata { $arch } non ha un'analisi del caso: esegui prima { aligners-menu-diagnosis-space-analysis }
aligners-err-setup-line-points = la linea d'arcata richiede almeno due punti, ognuno con tre coordinate finite
aligners-err-no-aligners = non ci sono ancora allineatori: esegui prima { aligners-menu-planning-aligners }

## Import and arch commands

aligners-role = { $role ->
    [upper] arcata superiore
    [lower] arcata inferiore
   *[other] morso
}
aligners-cmd-import-scans-doc = Importa una o più scansioni (STL, OBJ, PLY) nel caso come un'unica modifica annullabile, come case.import, e riconosce l'arcata dalla geometria quando un file non ha né un ruolo né un nome che la dica (orientamento dello scanner, palato, curva di Wilson, larghezze dei denti). Un ruolo esplicito prevale sul nome, il nome sulla geometria; solo un ruolo o il nome fanno un morso. Una scansione con meno di 1000 facce, o non riconosciuta, prende un'arcata libera come provvisoria. Un file senza ruolo e senza un nome che la dica non sposta mai un'arcata confermata (esplicita, dal nome del file o riconosciuta): cede solo una scansione ancora provvisoria, spostandosi sull'arcata libera; altrimenti il file prende l'arcata libera come provvisoria, con un avviso di conflitto di arcata, o fallisce con needs_role quando nessuna arcata è libera. Un riconoscimento da un indizio debole (il palato contro le cuspidi molari, le cuspidi di un'arcata inferiore sopra una base chiusa, o solo forma e larghezze dei denti) dà role_source detected_unsure con un avviso da verificare: l'arcata è decisa, e case.set-role con lo stesso ruolo sui due lati la conferma; ogni altro indizio dà detected. Un riconoscimento che non può confrontare le larghezze dei denti per nessuna arcata vale come non riconosciuto. Sostituire un'arcata cancella i suoi risultati, e riporta bite_registered in module_cleared quando una registrazione del morso aveva spostato l'altra arcata: quella registrazione non vale più e va rifatta. Parametri: path, oppure files con un ruolo facoltativo ciascuno; role è auto, upper, lower o bite. L'output ha i campi di case.import più detections: arcata, indizio e confidenza di ogni file riconosciuto.
aligners-cmd-detect-arch-doc = Il passo dell'arcata della sequenza automatica. Fallisce se una scansione d'arcata ha meno di 1000 facce. Riconosce dalla geometria l'arcata delle scansioni ancora provvisorie e le mette su di essa, scambiando due scansioni provvisorie se serve; spostare una scansione cancella i suoi risultati. Quando due scansioni reclamano la stessa arcata la più sicura la prende e l'altra resta provvisoria sull'arcata opposta, con un avviso. I ruoli explicit, file name, detected e detected_unsure restano come sono e sono riportati unchanged. Un riconoscimento da un indizio debole è salvato come detected_unsure, con un avviso da verificare. Nessun parametro. L'output elenca ogni scansione con il suo esito (unchanged, resolved, conflict, not_recognised), from, to, role_source e detection, più moved, warnings, world_frame_reset e module_cleared.
aligners-cmd-set-arch-doc = Dice a mano quale arcata è una scansione, e se serve ne capovolge il lato occlusale, come un'unica modifica annullabile. Parametri: scan (upper o lower: l'arcata che la scansione ha ora; predefinita l'unica scansione d'arcata), arch (upper o lower: l'arcata che è; predefinita quella che ha; una scansione già lì prende l'altra arcata), flip_occlusal (true per capovolgere il lato occlusale, di nuovo per rimetterlo). Il ruolo diventa esplicito. Con una nuova arcata i segni dei denti, i colori dei denti, i denti segnati mancanti e le visite di controllo delle arcate spostate sono rinumerati sull'altra arcata, stesso lato e stesso dente (13 diventa 43, 24 diventa 34), il paziente non è più posto sugli assi, e i denti 3D già costruiti sono costruiti di nuovo, il che cancella la posizione finale e gli allineatori dell'arcata e rifà la diagnosi. Capovolgere il lato occlusale capovolge l'arcata in ogni passo e non cancella nulla: la separazione e ciò che ne segue non sono più aggiornati. L'output dà scan_id, source_name, from, to, role_source, swapped, renumbered, rebuilt (denti costruiti di nuovo), flipped, occlusal_flipped, world_frame_reset, module_cleared, invalidated e teeth_build.
aligners-cmd-make-base-doc = Chiude una scansione d'arcata aperta con una base piatta, come un'unica modifica annullabile. Parametri: arch (upper o lower, predefinita l'unica scansione d'arcata del caso) e height_mm (spessore della base sotto il punto più basso della scansione, da 0.5 a 20 mm, predefinito 3). Il bordo della scansione è estruso fino al piano della base e chiuso in piano; i buchi dentro la scansione sono chiusi sul posto e le facce ripiegate tolte. La base segue il piano occlusale dei segni dei denti quando l'arcata ha segni sui due lati e sugli incisivi, altrimenti la direzione occlusale della scansione stessa. I punti della scansione restano al loro posto e con il loro numero, quindi segni e risultati restano validi; i colori dei denti sono riportati, con i punti della base come gengiva. Una scansione già chiusa resta com'è (already_closed). La stampa non ha bisogno della base: l'esportazione chiude i modelli da sola. L'output dà arch, scan_id, frame (tooth_marks o scan), height_mm, already_closed, rebuilt, closed_edges, removed_faces, vertices_added, faces_added, labels_extended, open_edges, nonmanifold_edges e watertight.
aligners-cmd-frame-world-doc = Mette il paziente sugli assi del caso: calcola lo spostamento che pone il caso in modo che l'origine sia il centro dell'arcata dentale sul piano occlusale, la linea mediana corra lungo Y con gli incisivi verso -Y e la destra del paziente verso -X, l'arcata inferiore abbia i denti in su (+Z) e quella superiore i denti in giù. Le scansioni non sono modificate: lo spostamento è salvato nel caso. Il riferimento è l'arcata inferiore, o la superiore quando manca l'inferiore. La posizione dell'arcata viene dai segni dei denti dell'arcata di riferimento quando sono abbastanza, altrimenti è stimata dalla forma della scansione. Una scansione la cui arcata è ancora provvisoria è rifiutata: confermala prima. Parametro: reference (auto, upper o lower).
aligners-cmd-demo-generate-doc = Genera un'arcata dentale sintetica (un typodont, non dati di un paziente) con la verità di riferimento: la scansione è aggiunta al caso come scansione superiore o inferiore, sostituendo quella già presente, e il segno di ogni dente e i colori dei denti sono salvati nei dati di Allineatori. Gli stessi parametri danno sempre lo stesso modello. È rifiutata quando il caso contiene scansioni di un paziente oltre a quella che sostituisce: un'arcata demo non inventa mai l'arcata che manca al caso di un paziente. Sostituire una scansione cancella ciò che era stato calcolato da essa, come per ogni scansione sostituita (module_cleared). Parametri: arch (upper o lower), severity (mild, moderate o severe: quanto i denti sono ruotati, spostati e affollati), seed (numero dell'estrazione casuale), third_molars (includere i terzi molari, predefinito false).
aligners-arch-error-provisional = L'arcata di { $name } non è ancora confermata: è solo un'ipotesi ({ aligners-role }). Apri il pannello Importa scansioni e premi Conferma accanto alla scansione, o scegli l'arcata giusta.
aligners-arch-error-no-scan = Il caso non ha una scansione superiore o inferiore: importane una prima.
aligners-arch-error-not-dental = Il file scelto non sembra una scansione dentale: { $name } ha solo { $faces } facce.
aligners-arch-warn-not-recognised = { $name }: l'arcata non è stata riconosciuta dalla geometria. Imposta il ruolo a mano.
aligners-arch-warn-to-be-checked = { $name }: riconosciuta come { aligners-role }, ma l'indizio è debole (palato, cuspidi molari o larghezze dei denti non concordano o non bastano). Verificala quando denti e gengiva sono separati, poi premi Conferma accanto alla scansione nel pannello Importa scansioni.
aligners-import-warn-not-closed = { $name }: la scansione non si è potuta chiudere in un solido pulito: restano { $open } spigoli aperti e { $nonmanifold } spigoli condivisi da più di due facce. L'esportazione potrebbe fallire: controlla la scansione, o rifalla.
aligners-import-closing = Chiusura delle scansioni con una base
aligners-import-error-path-or-files = Indica esattamente uno tra path (un file) e files (un elenco di file).
aligners-import-error-no-files = L'elenco dei file è vuoto: indica almeno un file.
aligners-import-error-nothing = Nessuna scansione è stata importata. { $reasons }
aligners-err-base-height = L'altezza della base deve essere tra 0.5 e 20 mm (ricevuto { $value }).
aligners-err-demo-patient-case = un'arcata demo va solo in un caso di arcate demo: questo caso contiene scansioni di un paziente, e nessuna arcata viene mai inventata per loro
aligners-cleared-seeds = segni dei denti
aligners-cleared-missing = denti segnati mancanti
aligners-cleared-labels = denti e gengiva
aligners-cleared-tooth-frames = assi dei denti
aligners-cleared-tooth-geometry = misure dei denti
aligners-cleared-crowns = denti 3D
aligners-cleared-gingiva = gengiva
aligners-cleared-diagnosis = diagnosi
aligners-cleared-bolton = rapporti di Bolton
aligners-cleared-complexity = punteggio di complessità
aligners-cleared-setup = setup
aligners-cleared-stages = sequenza degli allineatori
aligners-cleared-review = revisione clinica
aligners-cleared-ramps = rampe di morso
aligners-cleared-visits = visite di controllo
aligners-cleared-study-models = modelli di studio
aligners-cleared-bite-registered = registrazione del morso (da rifare: l'altra arcata resta dove la registrazione l'ha spostata)

aligners-cmd-setup-automatic-doc = Calcola la posizione finale dei denti di un'arcata o di entrambe. Ogni dente da allineare finisce con le cuspidi principali (margine incisale, punta del canino, cuspidi vestibolari) sulla linea d'arcata del paziente, con le cuspidi levigate da una regressione robusta, o sulla linea disegnata dal clinico. Un dente si muove solo quando è fuori linea, ruotato o a gradino oltre le tolleranze della sua zona; viene derotato solo della parte di rotazione oltre la tolleranza (per nulla sotto mezzo grado) e livellato solo oltre il gradino tollerato. Lo spazio che manca tra i denti fissi (molari, denti fuori dall'allineatore, denti bloccati) viene creato con le terapie nell'ordine scelto e solo quanto serve (IPR entro i limiti per superficie, espansione, avanzamento degli incisivi); l'affollamento residuo viene distribuito sui contatti e riportato, e con close_spaces gli spazi si chiudono. Con la linea mediana mantenuta ogni lato chiude i propri spazi verso la linea mediana. L'ultimo dente di ogni lato non va mai in distale se distal_max_mm non lo permette. I denti bloccati mantengono la loro posizione finale e fanno da riferimento. Le pose finali, il piano IPR e il risultato di ogni arcata vengono salvati e viene restituito il riepilogo. Denti e gengiva devono essere separati; con entrambe le arcate separate viene prima il morso. Un parametro non indicato è quello salvato nel caso, che { aligners-cmd-setup-settings } modifica.
aligners-cmd-setup-settings-doc = Modifica le impostazioni della posizione finale del caso: align_scope (anterior, premolars, all), line_sigma_mm 1-20, normal_tol_mm 0-2, rot_tol_deg 0-30, post_normal_tol_mm 0-2, post_rot_tol_deg 0-30, pos_tol_mm 0-1, contact_tol_mm 0-0.5, fix_molars, align_fixed, fix_third, midline (keep, center, balance), incisor_weight 1-20, priority (exp_ipr_pro, ipr_exp_pro, exp_pro_ipr), expansion_upper_mm 0-4, expansion_lower_posterior_mm 0-4, expansion_lower_canine_mm 0-3, advance_max_mm 0-4, retract_max_mm 0-4, close_spaces, ipr_zone (none, anterior, anterior_premolars, all), ipr_surface_cap_mm 0-0.5, enamel_fraction 0.1-0.5, distal_max_mm 0-0.5, leveling (smooth, flat, none), vertical_max_mm 0-3, level_tol_mm 0-2, level_canines, adjust_step_mm 0.01-1, adjust_step_deg 0.1-10. Un'impostazione non indicata resta; un valore fuori intervallo viene rifiutato e nulla cambia. La posizione finale non viene ricalcolata. Vengono restituite tutte le impostazioni.
aligners-cmd-setup-reset-doc = Riporta i denti di un'arcata, o di entrambe, alla posizione iniziale: spariscono le pose finali, il piano IPR, la linea d'arcata usata dall'ultimo calcolo, il risultato dell'arcata e gli allineatori calcolati da essi. I denti bloccati restano bloccati; la linea d'arcata disegnata e le impostazioni restano. Il parametro è l'arcata (upper o lower), tutte quando manca. Restituisce i nomi di ciò che è stato cancellato.
aligners-err-setup-bite-first = con entrambe le arcate viene prima il morso (la relazione tra le arcate): metti le arcate in occlusione con { aligners-menu-occlusion-align }, poi calcola la posizione finale
aligners-err-setup-settings-range = { $name } deve essere tra { $min } e { $max } (ricevuto { $value })
aligners-cmd-setup-line-doc = Conserva la linea d'arcata disegnata per un'arcata: i punti, in ordine lungo l'arcata, restano con il caso e ogni calcolo successivo della posizione finale allinea le cuspidi su di essi invece che sulla linea automatica. Forma e altezza della linea decidono espansione, avanzamento e livellamento; lo spazio si crea con l'IPR. Senza punti l'arcata torna alla linea automatica. Con recompute (predefinito) la posizione finale dell'arcata viene ricalcolata subito con i parametri in vigore, nello stesso passo di annullamento, e i denti spostati a mano perdono le correzioni come con ogni nuovo calcolo; senza, la linea viene solo conservata per il calcolo successivo.
aligners-err-setup-line-arch = entrambe le arcate hanno i colori dei denti: indica l'arcata della linea (upper o lower)
aligners-cmd-schedule-doc = Costruisce il calendario dei cambi degli allineatori, supponendo la piena collaborazione (almeno 22 ore al giorno, ogni allineatore cambiato alla data prevista): il primo e l'ultimo giorno di ogni allineatore, i giorni d'uso (gli stessi per ogni allineatore, oppure 7 giorni per le traslazioni anteriori e 14 quando l'allineatore ha movimenti angolari o verticali posteriori), cosa fare prima di un allineatore (attachment, IPR) e gli allineatori passivi che fanno cambiare insieme le due arcate. Il calendario viene restituito e il caso non viene modificato; serve la sequenza degli allineatori. Parametri: arch, start_date, interval_days, policy, lang e attachments (ogni dente indicato va nel calendario della sua arcata); data d'inizio, giorni e politica non indicati sono quelli delle impostazioni del caso (senza data d'inizio: oggi).

aligners-cmd-autoseed-orientation-doc = Mette il paziente sugli assi del caso, come il comando Posizione del paziente, e memorizza lo spostamento nel caso (le scansioni non vengono modificate): l'origine è il centro dell'arcata dentale sul piano occlusale, gli incisivi verso -Y, la destra del paziente verso -X, l'arcata inferiore con i denti in alto e quella superiore con i denti in basso. La posizione dell'arcata viene dai segni dei denti dell'arcata di riferimento quando sono abbastanza, altrimenti dalle corone della scansione (direzione occlusale dal bordo aperto o dalla base piatta, direzione anteriore dalla U delle cime delle corone). Parametro: reference (auto, upper o lower; auto è l'arcata inferiore, altrimenti la superiore).
aligners-cmd-autoseed-numbering-doc = Trova i denti di ogni scansione d'arcata e mette un segno numerato (FDI) sulla faccia occlusale di ogni dente, sostituendo i segni di quell'arcata. Il profilo delle corone lungo l'arcata è confrontato con le larghezze tipiche dei denti per ogni numero plausibile di molari; un dente all'interno dell'arcata può mancare. Quando il risultato fa pensare che la scansione vada oltre gli ultimi molari, i denti vengono cercati di nuovo con l'arcata libera di finire all'ultima corona; i motivi e la prima numerazione sono in diagnostics.checked. Un terzo molare erotto mantiene il suo numero. I dubbi lasciati dal controllo sono elencati per arcata in doubts e in una frase per arcata in warnings, e restano con i segni finché l'arcata non viene numerata di nuovo o i segni non vengono cambiati a mano. La proposta va controllata. Fallisce quando si trovano meno di 4 denti: segnare i denti a mano. Con arch all ogni arcata è numerata da sola: quella che fallisce mantiene i suoi segni ed è elencata in failed con il motivo, e il comando fallisce solo quando falliscono tutte. Ciò che i vecchi segni avevano deciso è elencato in dropped; i denti noti come mancanti vengono letti, non memorizzati. Parametri: arch (all, upper o lower), third_molars (default false), missing (numeri FDI dei denti mancanti), ends (dente distale imposto a destra e a sinistra, posizioni da 5 a 8, es. [7, 7]; di default scelto dai dati).
aligners-find-doubt-between = tra { $a } e { $b }
aligners-find-doubt-after = dopo { $a }
aligners-find-doubt-before = prima di { $b }
aligners-find-doubt-on-the-arch = sull'arcata
aligners-find-doubt-end-left-out = un'estremità dell'arcata stava sulla base del modello dietro l'ultimo molare ed è stata esclusa: controllare l'ultimo dente di ogni lato
aligners-find-doubt-end-not-tooth = { $fdi } potrebbe non essere un dente (la scansione non scende da entrambi i lati, come sulla base di un modello): tenuto, controllarlo e togliere il suo segno se non è un dente
aligners-find-doubt-empty-ridge = nessuna corona { $place } (la gengiva di un dente mancante, o uno spazio): nessun dente messo lì, aggiungere il suo segno se lì c'è un dente
aligners-find-doubt-low-crown = un tratto basso { $place } può essere un dente basso o la gengiva di un dente mancante: lasciato com'è, controllare i segni dei denti lì
aligners-cmd-segmentation-automatic-doc = Assegna ogni punto della scansione a un dente (numero FDI) o alla gengiva (0), partendo dai segni dei denti. La scansione è portata nella posizione della sua arcata e semplificata a circa 30 000 facce; una prima separazione segue le pieghe della superficie da un disco attorno a ogni segno, ed è ripetuta con ogni segno spostato al centro della sua corona. I colori dei denti sono portati sulla scansione completa, puliti (un pezzo connesso per dente) e i loro bordi rifiniti alla piena risoluzione. Sono memorizzati nel caso e sostituiscono i precedenti dell'arcata; le scansioni e i segni non vengono modificati. Ciò che era stato fatto dai vecchi colori dell'arcata è cancellato ed elencato in invalidated. Servono i segni dei denti; una scansione la cui arcata è ancora provvisoria viene rifiutata: confermarla prima. Viene rifiutata anche un'arcata con meno di 4 segni, o senza segni su entrambi i lati e sugli incisivi: nulla cambia e l'errore nomina l'arcata. Parametri: arch (upper o lower, di default tutte le arcate con segni), target_faces (da 5000 a 200000), eta_convex (da 0.01 a 1), sigma (da 0.1 a 10), i tre di default dalle impostazioni del caso (aligners.settings.segmentation), refine (default true). Restituisce, per arcata, teeth e seconds, e in tutto teeth, seconds e invalidated.
aligners-seg-step-simplify = Scansione semplificata
aligners-seg-step-first = Prima separazione
aligners-seg-step-transfer = Colori dei denti sulla scansione completa
aligners-seg-step-borders = Bordi alla piena risoluzione
aligners-seg-step-cleanup = Pulizia
aligners-cmd-segmentation-settings-doc = Cambia i parametri di separazione memorizzati nel caso: target_faces (dettaglio della scansione semplificata, da 5000 a 200000, default 30000), eta_convex (sensibilità ai bordi dei denti, da 0.01 a 1, default 0.2), sigma (levigatura dei bordi, da 0.1 a 10, default 1.0). Un campo non dato resta com'è. Sono i valori che Separa denti e gengiva usa quando un parametro non è dato: dal menu, in Trova tutto automaticamente e nel controllo dei denti separati. Un valore fuori intervallo viene rifiutato e nulla cambia. Restituisce i tre valori.
aligners-cmd-find-teeth-settings-doc = Cambia le impostazioni di Trova i denti nel caso: third_molars (cerca anche i terzi molari, default false) e missing (numeri FDI dei denti noti come mancanti; sostituisce l'elenco; da 11 a 18, da 21 a 28, da 31 a 38, da 41 a 48). Un campo non dato resta com'è. Sono i valori che Trova i denti usa quando è avviato dal suo pannello, come i campi Cerca anche i terzi molari e Denti mancanti. Un numero che non è un dente permanente viene rifiutato e nulla cambia.
aligners-cmd-teeth-frames-doc = Misura ogni dente separato dalla gengiva: gli assi locali (mesio-distale, vestibolo-linguale e asse lungo, in coordinate del caso), le larghezze mesio-distale e vestibolo-linguale, l'altezza della corona, la cuspide, i contatti interprossimali e la giunzione amelo-cementizia, la cresta alveolare, l'apice della radice e il centro di resistenza stimati (stime di popolazione, una scansione di superficie non ha radici). L'asse lungo viene dal margine gengivale e dalle pareti laterali della corona, l'asse mesio-distale dai contatti, dal margine incisale o dalla simmetria della corona. Gli assi sono memorizzati nel caso e le misure restituite; le scansioni non vengono modificate. Servono denti e gengiva separati. Parametri: arch (all, upper o lower), margin_to_crest_mm, cres_ratio, max_tilt_deg.

## Bite commands

aligners-doc-one-arch = Con una sola arcata nel caso non c'è occlusione: il comando non cambia nulla e risponde che non si applica (motivo one_arch).
aligners-bite-one-arch = Il caso ha solo l'arcata { $arch }: non c'è un'occlusione da impostare o misurare.
aligners-err-both-arches = l'arcata { $arch } richiede la sua scansione con denti e gengiva separati: importala ed esegui prima { aligners-menu-preparation-segmentation-automatic }
aligners-err-labels-stale = i colori dei denti dell'arcata { $arch } non corrispondono più alla sua scansione: separa di nuovo denti e gengiva
aligners-err-bite-no-penetration = le arcate non si compenetrano: nulla da correggere
aligners-cmd-bite-icp-doc = Registra l'occlusione da una o due scansioni vestibolari del morso, prese a paziente in occlusione: ogni scansione viene posta da sola sulle facce esterne dell'arcata inferiore, poi l'arcata superiore viene posta su ciò che le scansioni ne mostrano. L'arcata inferiore resta; la scansione superiore si muove con i colori dei denti, i segni dei denti, gli assi, i denti 3D, la gengiva e il modello studio, e le scansioni del morso vanno al loro posto. L'uscita dà per scansione l'adattamento a ogni arcata, l'accordo di due scansioni, la compenetrazione e i contatti delle arcate registrate, il verdetto (good o to_review) con i motivi, e gli spostamenti. Se la registrazione è respinta nulla si muove. Entrambe le arcate richiedono denti e gengiva separati. { aligners-doc-one-arch } Nessun parametro.
aligners-cmd-bite-three-points-doc = Registra l'occlusione come la registrazione automatica, partendo da punti scelti a mano: usala quando la ricerca automatica fallisce. Scegli almeno 3 punti distanti sull'arcata inferiore (per esempio canino, premolare e molare) e gli stessi punti sulla prima scansione del morso, nello stesso ordine; se vuoi, lo stesso per l'arcata superiore. I punti sono in coordinate del caso (mm), come le scansioni sono ora. Parametri: lower_points, bite_points, upper_points e bite_points_upper.
aligners-cmd-bite-correct-doc = Elimina la compenetrazione delle arcate, come la regolazione del morso dei software degli scanner intraorali: i denti sotto carico affondano un poco, quindi un morso registrato mostra spesso le corone superiori dentro quelle inferiori. L'arcata superiore, con colori dei denti, segni, assi, denti 3D e gengiva, si muove lungo l'asse occlusale dell'arcata inferiore finché le arcate si toccano solo al primo contatto. Le scansioni non vengono deformate e le scansioni del morso restano. Il rapporto del morso conserva la compenetrazione della registrazione e aggiunge l'apertura, la compenetrazione e i contatti rimasti. Rifiutato quando il primo contatto dista al massimo 0,021 mm. Entrambe le arcate richiedono denti e gengiva separati. { aligners-doc-one-arch } Uscita: opening_mm, penetration_mm, contact_points, first_contact e upper_move. Nessun parametro.
aligners-cmd-occlusion-virtual-bite-doc = Stima l'occlusione quando il caso non ha una scansione del morso: l'arcata superiore viene girata di fronte all'inferiore con le linee mediane allineate, gli incisivi superiori avanti dell'overjet e i primi molari superiori distali della distanza di Classe I; piccole rotazioni e traslazioni vengono abbassate al primo contatto e si tiene la posa con più contatti su entrambi i lati, piccole inclinazioni la fanno appoggiare sui due lati e il primo contatto viene misurato esattamente sulle corone. La scansione superiore si muove in un pezzo con colori, segni e assi dei denti; l'arcata inferiore resta. Entrambe le arcate richiedono denti e gengiva separati. { aligners-doc-one-arch } Parametri: search, overjet_mm e class_i_mm.
aligners-cmd-occlusion-contact-map-doc = Misura i contatti delle arcate come stanno: la distanza di ogni punto delle corone dalle corone dell'altra arcata (negativa dentro una corona, misurata fino a 0,5 mm), i denti in contatto entro 0,10 mm con la loro distanza minima, i denti in contatto per lato e la compenetrazione più profonda. Il caso non viene modificato; l'app colora la mappa sui denti. Entrambe le arcate richiedono denti e gengiva separati. { aligners-doc-one-arch } Nessun parametro.
aligners-cmd-bite-with-aligners-doc = Chiude gli allineatori di uno stadio l'uno sull'altro e misura il morso con gli allineatori indossati. La superficie esterna di un allineatore è il modello spostato del gioco e dello spessore della parete, vista dal lato occlusale. Modi dello spessore: auto (lo stesso spessore su entrambi, il più grande che porta l'apertura ai primi molari a opening_target_mm, mai sotto min_thickness_mm), manual (thickness_mm) e same (lo spessore della parete). Chiusure: hinge, attorno all'asse condilare hinge_posterior_mm dietro e hinge_height_mm sopra il punto incisale inferiore, oppure vertical lungo l'asse occlusale. Incisivi e canini sono misurati in 3D, gli altri denti su mappe di altezza; i rialzi attivi fanno parte degli allineatori; l'equilibratura molaggia virtualmente finché entrambi i lati toccano. Restituisce lo spessore, le aperture a molari e incisivi, i denti in contatto per lato e una frase in italiano. Entrambe le arcate richiedono denti e gengiva separati; l'arcata con meno allineatori resta all'ultimo. { aligners-doc-one-arch } Le impostazioni usate restano nel caso salvo save false. Parametri: stage, mode, thickness_mm, min_thickness_mm, opening_target_mm, closing, hinge_posterior_mm, hinge_height_mm, equilibrate, equilibrate_teeth_per_side, equilibrate_max_mm e save.
aligners-cmd-bite-ramps-doc = I rialzi occlusali sono piccoli rilievi sulla superficie esterna di un allineatore su cui poggiano i denti antagonisti. Azioni: propose (predefinita): quando l'overbite degli incisivi allo stadio supera overbite_min_mm, un rialzo sulla faccia palatale di ogni incisivo centrale e laterale superiore sotto l'allineatore raggiunto dagli incisivi inferiori, con la cima girata a metà tra la faccia e il piano occlusale, di width_mm x depth_mm x height_mm, al posto dei rialzi proposti prima, tenendo quelli posti a mano e attivando i rialzi; add: un rialzo a mano su tooth in point con la normale esterna normal; remove: i rialzi di tooth, tutti senza tooth; set: solo le impostazioni. I rialzi seguono il loro dente a ogni stadio, il guscio li unisce all'allineatore e il morso con gli allineatori li conta. Entrambe le arcate richiedono denti e gengiva separati. { aligners-doc-one-arch } Un caso con una sola arcata non ha rialzi nei suoi allineatori, anche se ne conserva. Parametri: action, stage, enabled, tooth, point, normal, width_mm, depth_mm, height_mm e overbite_min_mm.

## Comandi di produzione
aligners-cmd-production-settings-doc = Cambia le impostazioni di produzione salvate nel caso, i valori che i comandi di produzione usano per un parametro che non ricevono. Un oggetto per gruppo, solo i campi da cambiare: trim (mode: equator, straight, scalloped o smooth; margin_gap_mm da -2 a 5; recess_mm da 0 a 2,5, bordo liscio: quanto il riempimento dello spazio sotto ogni contatto resta dentro le linee che toccano le due corone, la profondità del ponte dell'allineatore da una corona all'altra, 0 per un ponte dritto; scallop_mm da 0 a 4; papilla_relief_mm da 0 a 3, l'altezza minima del bordo liscio sopra il margine gengivale, perché giri attorno a ogni papilla invece di scendervi sopra, 0 per nessuna; equator_offset_mm da -2 a 1,5; extension_mm da 0 a 4; insertion_axis: vertical, common o per_tooth), shell (shell_thickness_mm da 0,3 a 2; clearance_mm da 0 a 0,3; gum_clearance_mm da 0 a 1, lo spazio tra l'allineatore e la gengiva che copre, anche sulle papille tra i denti, 0 per nessuno), stamp (enabled; tooth: M6R, M6L, M7R, M7L, PM5R o PM5L; face: lingual o buccal; read: inside o outside; date: production o start; date_format: DDMMYY, DD.MM.YY o YYMMDD; code: al massimo 8 lettere, cifre e -, mai il nome del paziente; height_mm da 0,3 a 2,5; depth_mm da 0,02 a 0,3; min_wall_mm da 0,2 a 1), bite (il morso con gli allineatori indossati; mode: auto, manual o same; thickness_mm da 0,3 a 2; min_thickness_mm da 0,3 a 1,5; opening_target_mm da 0 a 5; closing: hinge o vertical; hinge_posterior_mm da 40 a 120; hinge_height_mm da 0 a 80; equilibrate; equilibrate_teeth_per_side da 1 a 6; equilibrate_max_mm da 0,05 a 1), ramps (enabled; width_mm da 0,5 a 8; depth_mm da 0,5 a 6; height_mm da 0,2 a 4; overbite_min_mm da 1 a 8) e quality (draft, light, standard o high). Un valore fuori dal suo intervallo, o un codice del caso che non si può incidere, non cambia nulla. Restituisce ogni gruppo con i suoi valori.
aligners-err-production-settings-range = { $name } deve essere tra { $min } e { $max } (ricevuto { $value })
aligners-err-production-stamp-code = il codice del caso { $code } non si può incidere: al massimo 8 lettere, cifre e -
aligners-cmd-production-aligner-end-doc = Fin dove arriva l'allineatore di un'arcata su ogni lato del paziente. Azione set: l'allineatore termina con il dente fdi sul suo lato (arcata e lato sono quelli del dente, che deve essere un dente dell'arcata): i denti più indietro non vengono coperti e restano fermi, la posizione finale li lascia dove sono, il guscio, la linea di taglio, la scritta di riconoscimento e il morso con gli allineatori indossati li lasciano fuori. Azione clear: l'allineatore copre di nuovo tutti i denti, delle arcate in arch (all, upper, lower) e sul lato side (right, left; entrambi se manca). Azione suggest (predefinita): non cambia nulla. Ogni azione restituisce, per ogni arcata interessata: la sua fine, i denti fuori, le fini consigliate (dietro un premolare o un primo o secondo molare mancante con denti coperti dietro, termina al dente prima dello spazio: il guscio dietro uno spazio è debole) e setup_outdated con un avviso quando la sua posizione finale è stata calcolata con un'altra fine (rifai la posizione finale e gli allineatori).
aligners-err-aligner-end-fdi = indica l'ultimo dente coperto dall'allineatore (fdi)
aligners-err-aligner-end-tooth = { $fdi } non è un dente del caso: l'allineatore può terminare solo su un dente della sua arcata
aligners-warn-aligner-end-setup = La posizione finale e gli allineatori sono stati calcolati con un'altra fine dell'allineatore. Rifai la posizione finale (i denti fuori restano fermi) e poi gli allineatori.
aligners-err-no-3d-teeth = l'arcata { $arch } non ha i denti 3D: esegui prima { aligners-menu-teeth-build }
aligners-err-none-3d-teeth = nessuna arcata ha i denti 3D: esegui prima { aligners-menu-teeth-build }
aligners-cmd-shell-automatic-doc = Costruisce il guscio dell'allineatore di ogni stadio prima del taglio: il modello dello stadio (i denti chiusi nella posizione dello stadio e la gengiva che li segue, chiusa fino a una base piana come un modello in gesso rifilato) con le fessure più strette del doppio di blockout_mm riempite, poi il materiale tra i suoi offset al gioco interno e al gioco più lo spessore della parete (un foglio di spessore uniforme steso sul modello), sopra la gengiva più lontano di gum_clearance_mm con la stessa parete (anche sulle papille tra i denti). Ogni guscio è una sola superficie chiusa, ridotta entro la tolleranza della superficie. I gusci vengono controllati e ne viene restituito il resoconto (triangoli, chiusura, spessore misurato della parete, secondi); nel caso non viene salvato nulla, l'esportazione li ricostruisce. Richiede i denti chiusi e la gengiva. Parametri: arch (all, upper o lower), stages (numeri degli allineatori, predefinito tutti), thickness_mm, clearance_mm e gum_clearance_mm (da 0 a 1; predefiniti dalle impostazioni del caso), model_voxel_mm, shell_voxel_mm, blockout_mm, base_height_mm, tolerance_mm, insertion_axis.
aligners-cmd-shell-model-doc = Costruisce il modello da stampare di ogni stadio: i denti chiusi nella posizione dello stadio e la gengiva che li segue, chiusa fino a una base piana base_height_mm sotto la gengiva come un modello in gesso rifilato (la gengiva esatta vicino ai denti, più lontano un campo di altezze visto dal lato occlusale che non sale mai allontanandosi dai denti), con le fessure più strette del doppio di blockout_mm riempite. Ogni modello è una sola superficie chiusa, ridotta entro la tolleranza della superficie; la scritta non viene ancora aggiunta. I modelli vengono controllati e ne viene restituito il resoconto; nel caso non viene salvato nulla, l'esportazione li ricostruisce. Richiede i denti chiusi e la gengiva. Parametri: come il guscio dell'allineatore.
aligners-cmd-shell-blockout-doc = Costruisce il modello con blockout di ogni stadio: il modello da stampare con ogni sottosquadro rispetto all'asse di inserzione riempito (tutto ciò che è nascosto dalla direzione di inserzione, così che una retta lungo l'asse incontri il solido una sola volta). Ogni modello con blockout è una sola superficie chiusa, ridotta entro la tolleranza della superficie. I modelli vengono controllati e ne viene restituito il resoconto; nel caso non viene salvato nulla. Richiede i denti chiusi e la gengiva. Parametri: come il guscio dell'allineatore; insertion_axis è la direzione di inserzione in coordinate dell'arcata (predefinita [0, 0, 1], occlusale).
aligners-cmd-stamp-doc = Mette la scritta di riconoscimento di un allineatore (arcata, numero dell'allineatore, data e codice del caso, per esempio SUP 03 / 131026 / CODICE) sulla scansione di un'arcata: in rilievo (kind model, predefinito) o incisa (kind shell). La scritta è il contorno di un carattere incluso, applicato lungo la superficie ai triangoli sotto di essa, raffinati a resolution_mm: una superficie chiusa resta chiusa e i colori dei denti restano. Va su un molare o su un secondo premolare dell'arcata (prima il dente scelto, prima la faccia linguale, inclinata verso l'occlusale finché sta, senza il codice del caso se la scritta è troppo grande), oppure in un punto dato a mano in coordinate del caso (placement mode manual, che non richiede denti e gengiva separati). Il caso non viene modificato: il risultato è descritto (dente, faccia, dimensioni della scritta) e, con dir, scritto lì come STL binario (upper_stamped.stl, lower_stamped.stl). Parametri: arch (all, upper o lower), dir, text (un modello: i campi arch, number, passive, date e code vanno tra parentesi graffe), number, passive, code, date (AAAA-MM-GG, predefinita oggi), date_format (DDMMYY, DD.MM.YY o YYMMDD), height (mm), depth (mm), min_wall, margin, clearance, kind (model o shell), placement (un oggetto con mode tooth, più tooth M6R, face lingual e read inside, oppure con mode manual, più point, normal e up), method (local o sdf), resolution_mm.
aligners-cmd-study-models-settings-doc = Cambia le impostazioni dei modelli studio del caso: i campi indicati sostituiscono quelli attuali e diventano i valori predefiniti dei modelli studio. Parametri: style (european o abo), total_height_mm, art_fraction, base_thickness_mm, m_base_mm, back_margin_mm, side_angle_deg, heel_angle_deg, side_clear_mm, vestibule_clear_mm.
aligners-cmd-study-models-doc = Costruisce i modelli da studio ortodontici delle arcate che hanno una scansione e i colori dei denti, su uno zoccolo squadrato: due arcate in occlusione (dopo la registrazione del morso o il morso virtuale) come coppia, due non ancora in occlusione (le scansioni come sono state lette, prima del morso) ciascuna per conto suo, come se fosse costruita da sola. Comune ai due stili: piani di base paralleli al piano occlusale, un piano posteriore perpendicolare al rafe palatino mediano (stimato dalla simmetria dell'arcata superiore) comune alle due arcate di una coppia, pareti verticali e anatomia (denti, gengiva fino al fornice, palato) mai tagliata: al suo posto lo zoccolo viene abbassato e le pareti spostate in fuori, con un avviso. ABO: 70 mm per la coppia in occlusione, un terzo di parte artistica, eptagono superiore con talloni a 115 gradi, lati a 65 gradi e tagli anteriori che si incontrano sul rafe, arco anteriore inferiore da canino a canino. Europeo: pareti a 90 gradi, zoccolo di 10 mm sotto l'anatomia, punta superiore sul rafe, fronte inferiore piatto. Una scansione aperta viene chiusa con pareti fino allo zoccolo; una scansione già chiusa (un modello con uno zoccolo suo) resta intera e poggia sullo zoccolo con tutto il suo fondo. Ogni modello è un solo solido chiuso: i fori passanti che la costruzione crea vengono chiusi, quelli della scansione stessa (un'embrasure aperta sotto un punto di contatto) restano quando chiuderli sposterebbe la superficie. I parametri partono dalle impostazioni del caso; ogni campo indicato le sostituisce. I modelli costruiti restano nel caso (sostituiscono i precedenti della loro arcata, in una modifica annullabile) e la vista 3D li mostra con il livello "Modelli da studio". Con dir scrive anche lì study-model-upper.stl e study-model-lower.stl. Restituisce il riferimento, i piani, il contorno, gli angoli e le altezze progettati e misurati sui modelli, paired (le due arcate costruite come coppia), gli avvisi e le arcate tenute; per ogni arcata il resoconto conta il suo modello come si conta un file STL: watertight (chiuso, ogni spigolo con due facce), components, genus (fori passanti), open_edges, nonmanifold_edges, loose_pieces (frammenti lasciati fuori) e tunnels (quelli della scansione tenuti). Un modello che non è un solo pezzo chiuso, o ha un foro passante che la scansione non ha, riceve una frase in warnings. Parametri: arch, dir, style, total_height_mm, art_fraction, art_thickness_mm, base_thickness_mm, m_base_mm, back_margin_mm, side_angle_deg, lower_side_angle_deg, heel_angle_deg, heel_length_mm, front_angle_deg, side_clear_mm, canine_clear_mm, labial_clear_mm, vestibule_clear_mm, eu_side_angle_deg, eu_heels, sulcus_reach_mm, voxel_mm, tolerance_mm.
aligners-study-warn-not-solid = Il modello da studio { $arch } non è un solido pulito: restano { $pieces } { aligners-study-pieces }, { $open } spigoli di bordo, { $nonmanifold } spigoli condivisi da più di due facce e { $tunnels } fori passanti che la scansione non ha. La stampa potrebbe non riuscire: controllalo o costruiscilo di nuovo.
aligners-study-pieces = { $count ->
    [one] pezzo
   *[other] pezzi
}
aligners-study-settings = Impostazioni dello zoccolo
aligners-study-style = Stile
aligners-study-style-european = Europeo
aligners-study-style-abo = Americano (ABO)
aligners-study-total-height = Altezza della coppia, ABO (mm)
aligners-study-art-fraction = Parte artistica, ABO (frazione)
aligners-study-base-thickness = Spessore dello zoccolo, europeo (mm)
aligners-study-m-base = Margine sotto l'anatomia (mm)
aligners-study-back-margin = Margine posteriore (mm)
aligners-study-side-angle = Angolo dei tagli laterali, ABO (gradi)
aligners-study-heel-angle = Angolo dei talloni (gradi)
aligners-study-side-clear = Margine laterale, ABO (mm)
aligners-study-vestibule-clear = Margine del vestibolo, europeo (mm)
aligners-study-apply = Applica
aligners-study-reset = Annulla modifiche
aligners-study-no-case = Apri un caso con i dati degli Allineatori per modificare le impostazioni.
