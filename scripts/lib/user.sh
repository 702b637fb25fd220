# Sourced by the stages that run commands as an ordinary user: as an account that is not root
# (when the stage runs as root, an account made as useradd makes one, with its login shell;
# otherwise the caller), with Debian's plain PATH (no /usr/sbin, where lpadmin and the other
# administration tools live), and HOME and TMPDIR in a private folder of that user's.

plain_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games   # Debian's PATH for users

# The account the stages run as when they run as root, and the comment that marks it as theirs.
test_account=printertest-user
test_account_comment="printertest ordinary-user tests"
# Set when this process made the account, which remove_test_account then removes.
test_account_made=

# Makes the test account as useradd makes one (its own group, no home, Debian's default login
# shell) if it is missing; reuses it only when it is the one made here before (an unprivileged
# account with the marking comment); skips the stage when it can be neither made nor reused.
take_test_account() {
    local entry uid comment
    if ! entry=$(getent passwd "$test_account"); then
        command -v useradd >/dev/null 2>&1 ||
            PATH=$PATH:/usr/sbin command -v useradd >/dev/null 2>&1 ||
            stage_skip "useradd is not installed (Debian package passwd): no ordinary account can be made"
        PATH=$PATH:/usr/sbin useradd --comment "$test_account_comment" "$test_account" ||
            stage_skip "useradd cannot make the account $test_account"
        test_account_made=1
        entry=$(getent passwd "$test_account") || stage_skip "the account $test_account made by useradd is not found"
    fi
    uid=$(cut -d: -f3 <<<"$entry")
    comment=$(cut -d: -f5 <<<"$entry")
    if [ "$comment" != "$test_account_comment" ] || [ "$uid" -lt 1000 ]; then
        echo "FAIL: an account $test_account exists that these tests did not make (uid $uid, \"$comment\"); it is left alone"
        exit 1
    fi
}

# Removes the test account if this process made it; one still in use (a process left running as
# it) stays, to be reused by the next run.
remove_test_account() {
    [ -n "$test_account_made" ] || return 0
    test_account_made=
    PATH=$PATH:/usr/sbin userdel "$test_account" 2>/dev/null ||
        echo "the account $test_account is still in use and stays; the next run reuses it"
}

# Sets user, user_shell (the login shell), switch (the command prefix that becomes the user) and
# user_work (the user's own folder, mode 0700, with home/ and tmp/; the caller removes it, and
# calls remove_test_account); skips the stage when no ordinary user can be had.
make_user_folder() {
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv >/dev/null 2>&1 || stage_skip "setpriv is not installed (Debian package util-linux)"
        take_test_account
        user=$test_account
        switch=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
    else
        user=$(id -un)
        switch=()
    fi
    user_shell=$(getent passwd "$user" | cut -d: -f7)
    user_shell=${user_shell:-/bin/sh}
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
        TMPDIR="$user_work/tmp" USER="$user" LOGNAME="$user" SHELL="$user_shell" LANG=C.UTF-8 \
        TERM="${TERM:-xterm}" ${PRINTERTEST_VPRINTER:+PRINTERTEST_VPRINTER="$PRINTERTEST_VPRINTER"} "$@")
}
