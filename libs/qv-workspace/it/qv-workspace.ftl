# Lo spazio di lavoro del programma desktop.

# Workspace shell
ws-toast-busy = Un'altra operazione è ancora in corso
ws-toast-auto-long = Esecuzione automatica avviata
ws-auto-long = Eseguire tutto può richiedere alcuni minuti. Puoi fermarla con la croce nella barra di stato.
ws-toast-export-long = Esportazione avviata
ws-export-long = L'esportazione per la stampa può richiedere molto tempo. Puoi fermarla con la croce nella barra di stato.
ws-job-auto = Esecuzione automatica di tutti i passi
ws-job-teeth = Costruzione dei denti 3D
ws-job-export = Esportazione dei file di stampa
ws-job-segment = Separazione di denti e gengiva
ws-job-command = In corso
ws-job-import = Importazione delle scansioni
ws-toast-command-failed = Impossibile completare
ws-toast-import-failed = Importazione non riuscita
ws-toast-job-failed = Operazione in background non riuscita
ws-toast-auto-done = Tutto eseguito
ws-auto-done-next = { $steps } passi in { $time }. Prossimo: { $next }.
ws-auto-done-review = { $steps } passi in { $time }. Prossimo: controlla i risultati in { $analysis }, poi usa { $export }.
ws-toast-history-unreadable = Aperto in sola lettura: la cronologia dei passi non è leggibile
ws-history-unreadable-detail = Non è stato possibile leggere la registrazione dei passi svolti in questo progetto ({ $reason }). Il file non viene sovrascritto: usa Salva con nome per continuare a lavorare in un altro file.
ws-menu-filter = Trova uno strumento
ws-menu-no-match = Nessuno strumento corrisponde alla ricerca.
ws-menu-workflow = Flusso di trattamento
ws-menu-next = Prossimo
ws-key-close = Chiudi il progetto
ws-key-help = Questo elenco
ws-key-gizmo = Sposta, ruota o ridimensiona la parte selezionata
ws-key-remove = Rimuovi la scansione selezionata
ws-key-clear = Annulla la selezione
ws-key-find = Trova uno strumento
ws-toast-scan-removed = Scansione rimossa
ws-scan-removed-detail = { $name } è stata rimossa dal caso. Ctrl+Z la riporta indietro.
