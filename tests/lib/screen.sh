# Shared by the end-to-end and fault tests: reading the program's tmux terminal and waiting for
# what it shows. The sourcing script sets tmux_socket, session and step_timeout and defines
# fail MESSAGE.

# Waits until the command succeeds, checking every 50 ms; fails after $step_timeout seconds.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + step_timeout))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out after ${step_timeout}s waiting for: $what"
        sleep 0.05
    done
}

# Types tmux key names (or, with -l, literal text) into the program's terminal.
keys() {
    tmux -L "$tmux_socket" send-keys -t "$session" "$@" || fail "tmux send-keys $* failed"
}

# Prints screen row n (from 0) as the terminal shows it.
screen_row() {
    tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | sed -n "$(($1 + 1))p"
}

# Prints the cursor's place as "col,row".
cursor() {
    tmux -L "$tmux_socket" display -p -t "$session" '#{cursor_x},#{cursor_y}' 2>/dev/null
}

# True when the cursor stands at "col,row".
cursor_at() {
    [ "$(cursor)" = "$1" ]
}

# True when text stands at column col of row row.
text_at() {
    local col=$1 row=$2 text=$3 line
    line=$(screen_row "$row")
    [ "${line:$col:${#text}}" = "$text" ]
}
