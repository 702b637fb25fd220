# The print server and its client programs (the private test server of scripts/vprinter runs
# cupsd from cups-daemon and sets up its queue with lpadmin), the BSD printing commands, and the
# client library the POSIX spooler is built on.
need_packages cups-daemon cups-client cups-bsd libcups2-dev
