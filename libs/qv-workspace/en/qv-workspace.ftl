# The workspace of the desktop program.
