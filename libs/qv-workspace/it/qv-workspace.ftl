# Lo spazio di lavoro del programma desktop.
