# Ciò che l'utente vede per ogni tipo di errore di accesso.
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
