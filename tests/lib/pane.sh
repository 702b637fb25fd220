#!/usr/bin/env bash
# The shell in the test terminal's pane: it starts the command under test as an operator's shell
# would, and records what a test reads once the command has ended.
#
#   pane.sh WORK COMMAND [ARG...]
#
# Before the command: sources WORK/pane.env (the case's environment, e.g. the print server's
# client settings) and keeps the terminal's settings (stty -g) in WORK/stty.before.
# The command: its pid is in WORK/program.pid before it starts; its input is the terminal, or
# the output of the shell command line in WORK/pane.input when that file exists.
# After it: the terminal's settings go to WORK/stty.after and the command's exit status to
# WORK/exit, written whole by a rename so that a reader never sees half of it. The pane then
# stays open, so that the screen and the terminal can still be read.
work=$1
shift

# Ctrl+C must reach the command with its default action while this shell lives on to record the
# end: a caught signal (unlike an ignored one) is back to its default in the command.
trap ':' INT

if [ -f "$work/pane.env" ]; then
    . "$work/pane.env"
fi
stty -g >"$work/stty.before"

# Runs in a subshell: records the subshell's pid, then becomes the command, keeping that pid.
become_command() {
    echo "$BASHPID" >"$work/program.pid"
    exec "$@"
}

if [ -f "$work/pane.input" ]; then
    bash -c "$(cat "$work/pane.input")" | (become_command "$@")
else
    (become_command "$@")
fi
status=$?

stty -g >"$work/stty.after"
echo "$status" >"$work/exit.part" && mv "$work/exit.part" "$work/exit"
exec sleep 3600
