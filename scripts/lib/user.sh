# Sourced by the stages that run commands as an ordinary user: as an account that is not root
# (nobody, when the stage runs as root; otherwise the caller), with Debian's plain PATH (no
# /usr/sbin, where lpadmin and the other administration tools live), and HOME and TMPDIR in a
# private folder of that user's.

plain_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games   # Debian's PATH for users

# Sets user, switch (the command prefix that becomes the user) and user_work (the user's own
# folder, mode 0700, with home/ and tmp/; the caller removes it); skips the stage when no
# ordinary user can be had.
make_user_folder() {
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv >/dev/null 2>&1 || stage_skip "setpriv is not installed (Debian package util-linux)"
        getent passwd nobody >/dev/null || stage_skip "there is no user nobody to run the commands as"
        user=nobody
        switch=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    else
        user=$(id -un)
        switch=()
    fi
    user_work=$(mktemp -d "${TMPDIR:-/tmp}/pt-user.XXXXXX")
    mkdir -p "$user_work/home" "$user_work/tmp"
}

# Gives the user's folder, and everything put into it since, to the user.
hand_user_folder_over() {
    [ ${#switch[@]} -eq 0 ] || chown -R "$user:$(id -gn "$user")" "$user_work"
    chmod 0700 "$user_work"
}

# Runs a command as the user, in the environment a login of an ordinary user gives.
as_user() {
    (cd "$user_work" && "${switch[@]}" env -i PATH="$plain_path" HOME="$user_work/home" \
        TMPDIR="$user_work/tmp" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8 \
        TERM="${TERM:-xterm}" ${PRINTERTEST_VPRINTER:+PRINTERTEST_VPRINTER="$PRINTERTEST_VPRINTER"} "$@")
}
