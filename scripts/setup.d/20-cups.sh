# The print server, its client programs and the client library the POSIX spooler is built on;
# the private test server (scripts/vprinter) runs cupsd from cups-daemon. tmux drives the program
# in a terminal for the end-to-end print test.
need_packages cups-daemon cups-client cups-bsd libcups2-dev tmux
