# The end-to-end tests and scripts/run: tmux drives the program in a terminal; the virtual receipt
# printer needs the print server and its clients; perl decodes the reference page.
need_packages tmux cups-daemon cups-client perl-base coreutils
