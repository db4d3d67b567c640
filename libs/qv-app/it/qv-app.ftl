# Quorvex application shell (Italian).

app-name = Quorvex
cancel = Annulla
remove = Rimuovi
copied = Copiato negli appunti.

## Navigation and top bar
nav-home = Home
nav-support = Assistenza
nav-new-project = Nuovo progetto
nav-settings = Impostazioni
nav-about = Informazioni su Quorvex

## Status bar
status-version = Versione { $version }
status-ready = Pronto

## Home
home-title = Home
home-modules = Moduli
home-recent = Progetti recenti
home-no-recent = Ancora nessun progetto recente.
home-date = { $weekday } { $day } { $month }
error-module-missing = Il modulo { $module } non è installato.

## Modules
module-aligners-desc = Segmenta, pianifica ed esporta trattamenti con allineatori trasparenti, dalla scansione al modello stampato.
module-generic-desc = Modulo
module-status-planned = Previsto
module-model-builder = Model Builder
module-model-builder-desc = Basi, zoccoli ed etichette per modelli studio e di lavoro stampati.
module-splint = Bite
module-splint-desc = Bite occlusali e notturni dalle stesse scansioni.
module-crown-bridge = Corone e ponti
module-crown-bridge-desc = Corone anatomiche, cappette e ponti con rilevamento dei margini.
module-implant = Implantologia
module-implant-desc = Pianificazione della chirurgia guidata e dime di foratura su dati CBCT.

## News of the Home screen
news-1-title = Benvenuti in Quorvex
news-1-body = Inizia un progetto dalle tue scansioni o aprine uno esistente.
news-1-link = Leggi la guida
news-2-title = Pianificazione delle fasi
news-2-body = Pianifica i movimenti dei denti passo per passo e rivedi ogni fase.
news-3-title = Stampa
news-3-body = Esporta in un solo passaggio i modelli stampabili con le loro etichette.

## Weekdays and months
weekday-mon = lunedì
weekday-tue = martedì
weekday-wed = mercoledì
weekday-thu = giovedì
weekday-fri = venerdì
weekday-sat = sabato
weekday-sun = domenica
month-1 = gennaio
month-2 = febbraio
month-3 = marzo
month-4 = aprile
month-5 = maggio
month-6 = giugno
month-7 = luglio
month-8 = agosto
month-9 = settembre
month-10 = ottobre
month-11 = novembre
month-12 = dicembre

## Sign-in errors
auth-error-invalid-issuer = L'indirizzo del server di accesso non è valido. Controlla l'impostazione QV_AUTH_ISSUER.
auth-error-network = Il servizio di accesso non è raggiungibile. Controlla la connessione a internet e riprova.
auth-error-timeout = Il servizio di accesso non ha risposto in tempo. Riprova.
auth-error-discovery-failed = Il servizio di accesso ha inviato una risposta inattesa. Riprova più tardi.
auth-error-listener-failed = Quorvex non è riuscito ad attendere il browser su questo computer. Riavvia Quorvex e riprova.
auth-error-callback-invalid = Il browser è tornato con una risposta non valida. Avvia di nuovo l'accesso.
auth-error-access-denied = L'accesso è stato rifiutato nel browser.
auth-error-server-rejected = Il servizio di accesso ha rifiutato la richiesta. Riprova o contatta l'assistenza.
auth-error-invalid-grant = L'accesso è scaduto. Accedi di nuovo.
auth-error-token-invalid = Non è stato possibile verificare l'accesso. Riprova o contatta l'assistenza.
auth-error-clock = L'orologio di questo computer sembra errato, quindi l'accesso non può essere verificato. Imposta data e ora corrette, poi riprova.
auth-error-cancelled = Accesso annullato.
auth-error-storage-unavailable = Accesso eseguito, ma il portachiavi di sistema non è disponibile: la prossima volta dovrai accedere di nuovo.
auth-error-not-signed-in = Non hai eseguito l'accesso.
auth-error-internal = Qualcosa è andato storto durante l'accesso. Riprova.

## Support
doc-getting-started = Primi passi
doc-getting-started-desc = Installa Quorvex e crea il primo progetto.
doc-aligners-guide = Guida agli allineatori
doc-aligners-guide-desc = Dalle scansioni a un trattamento con allineatori completo.
doc-staging = Pianificazione delle fasi
doc-staging-desc = Pianifica e rivedi i movimenti dei denti.
doc-printing = Stampa
doc-printing-desc = Prepara i modelli per la tua stampante.
doc-shortcuts = Scorciatoie da tastiera
doc-shortcuts-desc = Tutte le scorciatoie del programma.
doc-release-notes = Note di rilascio
doc-release-notes-desc = Le novità di questa versione.
doc-videos = Video
doc-videos-desc = Brevi video dei passaggi principali.
category-aligners-staging = Allineatori: pianificazione
category-aligners-segmentation = Allineatori: segmentazione
category-aligners-export = Allineatori: esportazione
category-installation = Installazione
category-other = Altro

## Anonymous diagnostics
diagnostics-sent-problems = Errori e arresti anomali, con il passaggio in cui sono avvenuti.
diagnostics-sent-system = Il sistema operativo, la scheda grafica e la versione del programma.
diagnostics-sent-id = Un numero di installazione casuale, non legato a te.
diagnostics-never-data = Dati dei pazienti, scansioni o file di progetto.
diagnostics-never-account = Il tuo nome, indirizzo e-mail o account.
diagnostics-never-files = I nomi o i contenuti dei tuoi file.

## Print warnings
app-print-warning-profile-not-validated = La scala dimensionale e l'orientamento sinistra/destra del profilo di stampa { $profile } non sono ancora verificati sulla stampante: controlla le misure di un pezzo di prova prima dell'uso.

## Application object: bars, account chip, overlays, dialogs, updates and consent
nav-home-logo = Torna alla Home
settings-title = Impostazioni
status-offline = Accesso non effettuato: lavori offline sui progetti locali.
status-no-gpu = renderer non disponibile
language-switch = Lingua dell'interfaccia
account-menu = Account e impostazioni
account-status-signed-in = Accesso effettuato
settings-menu = Impostazioni…
about-licence-title = Licenza e note legali
create-progress-title = Creazione del progetto
create-progress-starting = Avvio…
create-progress-reading = Lettura delle scansioni ({ $index } di { $total })…
create-progress-saving = Salvataggio del file di progetto…
open-progress = Apertura di { $name }…
shortcuts-title = Scorciatoie da tastiera
shortcut-new-project = Nuovo progetto
shortcut-open-project = Apri progetto
shortcut-help = Mostra o nascondi questo elenco
shortcut-back = Indietro / annulla
open-failed = Non è stato possibile aprire { $path }: { $reason }
open-read-only = Questo progetto è stato scritto da un Quorvex più recente o è danneggiato: si apre in sola lettura.
open-more-issues = e altri { $count }
dialog-open-project = Apri progetto
dialog-filter-project = Progetto Quorvex
settings-general = Generale
settings-theme = Tema
settings-workspace = Area di lavoro
settings-advanced = Opzioni e parametri avanzati
settings-advanced-desc = Disattivato: i pannelli laterali mostrano solo i passi automatici e le correzioni più utili. Attivato: anche ogni parametro e valore tecnico.
settings-updates = Aggiornamenti
update-setting-startup = Cerca aggiornamenti all'avvio
settings-check-now = Controlla ora
settings-privacy = Privacy
diagnostics-setting = Invia dati diagnostici anonimi
settings-close = Chiudi
about-copyright = © 2026 gli sviluppatori di Quorvex. Tutti i diritti riservati.
about-licence-summary = Quorvex è concesso in licenza per la progettazione di allineatori trasparenti da parte di professionisti dentali; non è un dispositivo medico e non è per uso clinico: ogni risultato deve essere controllato da un clinico.
about-button-licence = Licenza
about-button-third-party = Licenze di terze parti
about-button-close = Chiudi
update-checking-title = Ricerca di aggiornamenti
update-checking-body = Richiesta della versione più recente al sito di Quorvex…
update-latest-title = Quorvex è aggiornato
update-latest-body = Hai la versione più recente, { $version }.
update-check-failed-title = Il controllo degli aggiornamenti non è riuscito
update-available-title = È disponibile una nuova versione
update-available-body = È disponibile Quorvex { $latest }; hai la { $current }.
update-whats-new = Novità
update-install-note = L'aggiornamento viene prima scaricato e verificato; viene installato quando Quorvex si chiude o si riavvia.
update-package-body = Questa copia è stata installata dal gestore di pacchetti del sistema: esegui questo comando per aggiornarla.
update-flatpak-body = Questa copia è un Flatpak: aggiornala con questo comando o dal centro software.
update-manual-body = Questa copia non può aggiornarsi da sola: scarica la nuova versione dal sito.
update-now = Aggiorna ora
update-copy-command = Copia il comando
update-open-download = Apri la pagina di download
update-later = Più tardi
update-skip = Salta questa versione
update-downloading-title = Download di Quorvex { $version }
update-downloading-body = { $done } di { $total } MB
update-hide = Nascondi
update-ready-title = Quorvex { $version } è pronto
update-ready-body = La nuova versione è scaricata e verificata.
update-ready-installer-body = Il programma di installazione è scaricato e verificato; viene eseguito quando Quorvex si chiude.
update-ready-later = Riavvia ora, oppure viene installato quando chiudi Quorvex.
update-restart-now = Riavvia ora
update-failed-title = L'aggiornamento non è riuscito
update-try-again = Riprova
update-close = Chiudi
diagnostics-consent-title = Aiuta a correggere gli errori di Quorvex
diagnostics-consent-body = Quando qualcosa va storto, Quorvex può inviare un rapporto anonimo al suo sviluppatore, così i problemi si trovano e si correggono prima. Non viene inviato nulla se non spunti la casella.
diagnostics-sent-title = Cosa viene inviato
diagnostics-never-title = Cosa non viene mai inviato
diagnostics-details-link = Dettagli
diagnostics-details-body = Un rapporto dice di che tipo di problema si tratta (arresto, errore o avviso), in quale parte di Quorvex è successo, un breve messaggio tecnico e, per un arresto, i passi che il programma stava facendo. Prima di conservare qualsiasi cosa, dal testo si tolgono nomi di file e cartelle, nomi utente, codici dei pazienti, indirizzi e-mail e codici di accesso. I rapporti restano su questo computer finché non arrivano al server di Quorvex; la pagina di assistenza mostra il prossimo.
diagnostics-consent-check = Invia dati diagnostici anonimi per aiutare a correggere gli errori
diagnostics-consent-later = Puoi cambiare questa scelta in qualsiasi momento nelle impostazioni.
diagnostics-consent-continue = Continua

## Control bridge: the window commands
app-cmd-menu-select = Seleziona una voce del menu
app-cmd-menu-select-doc = Seleziona una voce del menu del progetto aperto, come farebbe un clic: l'ispettore mostra i suoi parametri, il pulsante di esecuzione e i suoi strumenti; non viene eseguito nulla. Parametro: id, l'id della voce o del comando eseguito dal suo ispettore (per esempio aligners.teeth.find).
app-cmd-window-screenshot = Istantanea della finestra
app-cmd-window-screenshot-doc = Scrive la finestra come la vede l'utente (menu, ispettore, vista 3D, finestre di dialogo aperte) in un file PNG al fotogramma successivo. Parametro: path, il file PNG. Risponde path, width e height.
app-cmd-window-view = Vista della finestra
app-cmd-window-view-doc = Imposta ciò che mostra la vista 3D della finestra, come fanno la sua barra degli strumenti e la sua linea temporale; il caso non cambia. Parametri, tutti facoltativi (ciò che non è dato resta com'è): view (occlusal, front, left, right o back), stage (lo stadio mostrato sulla linea temporale, al più l'ultimo; 0 è la posizione iniziale), study (il livello Modelli di studio), target (il livello Posizione finale), model (scan o teeth: ciò che mostra un'arcata i cui denti sono stati costruiti), e i quattro interruttori della barra: colours (i colori dei denti), marks (i segni dei denti), numbers (i numeri dei denti), contacts (la mappa dei contatti). Risponde view, stage, last_stage, study, target, model, colours, marks, numbers, contacts, study_shown e teeth_shown.
app-cmd-window-layout = Disposizione della finestra
app-cmd-window-layout-doc = Dimensiona la finestra e i suoi pannelli laterali come fa l'utente, poi risponde dove si trovano le parti della finestra; il caso non cambia. Parametri, tutti facoltativi: width e height (l'interno della finestra, in punti, dati insieme), menu e inspector (le larghezze del menu a sinistra e dell'ispettore, in punti, come le imposta il trascinamento dei loro bordi: mantenute nei loro limiti e salvate per il prossimo avvio). Risponde window, menu, inspector e view (x, y, larghezza e altezza di ciascuno), chosen (le larghezze scelte) e overflow (quanto il contenuto di ciascun pannello supera la sua larghezza).
