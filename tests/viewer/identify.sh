#!/usr/bin/env bash
# receipt-view --identify in a real terminal (tmux), answered as an operator holding the test
# page would answer: "the paper" is the viewer's own text rendering of the reference page under
# the table the case pretends the printer uses. Each case_NAME is one test:
#
#   identify.sh CASE RECEIPT_VIEW REFERENCE_PAGE_HEX
#
# Exit status 77 (with the reason) when tmux is not installed.
set -euo pipefail
case_name=$1
viewer=$2
page_hex=$3

command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d)
socket=$work/tmux
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- the terminal:" >&2
    tmux -S "$socket" capture-pane -p -J -S - -t identify 2>/dev/null >&2 || true
    exit 1
}

# Starts receipt-view --identify (with the options given, as --family NAME) in a 100x40
# terminal; its exit status goes to $work/exit.
start() {
    tmux -S "$socket" new-session -d -s identify -x 100 -y 40 \
        "'$viewer' --identify $*; echo \$? >'$work/exit.part' && mv '$work/exit.part' '$work/exit'; sleep 600"
}

# The whole terminal, scrollback included.
screen() {
    tmux -S "$socket" capture-pane -p -J -S - -t identify
}

# Waits until the terminal shows a new prompt or the program has ended; the screen is in
# $work/screen.
wait_for_prompt() {
    local previous=$1 tries=0
    while :; do
        screen >"$work/screen"
        [ -f "$work/exit" ] && return 0
        [ "$(grep -c '^Answer: ' "$work/screen" || true)" -gt "$previous" ] && return 0
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "no prompt after 10 s"
        sleep 0.1
    done
}

# The paper: the page's line for each code, "ASCII 213 Ő", as the viewer shows it under $1.
print_paper() {
    perl -ne 's/#.*//; print pack("H*", join("", split))' "$page_hex" >"$work/page.bin"
    [ "$(wc -c <"$work/page.bin")" -eq 3054 ] || fail "the reference page is not 3054 bytes"
    "$viewer" --table "$1" "$work/page.bin" | sed -n 's/^│\(ASCII .*[^ ]\) *│$/\1/p' >"$work/paper"
    [ "$(wc -l <"$work/paper")" -eq 227 ] || fail "the rendering of the page has $(wc -l <"$work/paper") ASCII lines, not 227"
}

# The number of the menu entry that shows what the paper has after code $1; 0 for none.
answer_for() {
    local code=$1 line shown
    line=$(grep -E "^ASCII +$code " "$work/paper" | tail -n 1)
    shown=${line#ASCII*"$code" }
    [ "$line" = "ASCII  $code" ] || [ "$line" = "ASCII $code" ] && shown="(blank)"
    case $shown in
        "⟨"*"⟩") shown="(nothing" ;;
        " "|""|$'\u00a0') shown="(blank)" ;;
    esac
    # The menu after the last question: "  N  CHARACTER".
    awk -v shown="$shown" '
        /after the number\?$/ { menu = "" }
        /^ +[0-9]+  / { n = $1; sub(/^ +[0-9]+  /, ""); if (index($0, shown) == 1 || index($0, "◌" shown) == 1) menu = n }
        END { print (menu == "" ? 0 : menu) }
    ' "$work/screen"
}

# Answers every question from the paper printed under $1 and checks that the program names it
# within 12 questions, with the command that selects it in the common numbering ($2).
identify_as() {
    local table=$1 selector=$2 asked=0 code
    print_paper "$table"
    start --family epson
    wait_for_prompt 0
    while [ ! -f "$work/exit" ]; do
        code=$(grep -o 'the line "ASCII *[0-9]*"' "$work/screen" | tail -n 1 | grep -o '[0-9]*')
        [ -n "$code" ] || fail "no question on the screen"
        asked=$((asked + 1))
        [ "$asked" -le 12 ] || fail "more than 12 questions"
        tmux -S "$socket" send-keys -t identify "$(answer_for "$code")" Enter
        wait_for_prompt "$asked"
    done
    sleep 0.2
    screen >"$work/screen"
    [ "$(cat "$work/exit")" = 0 ] || fail "exit status $(cat "$work/exit"), not 0"
    grep -q "^After $asked answers*: $table (" "$work/screen" || fail "the table is not named as $table"
    grep -q "^Select it with ESC t $selector " "$work/screen" || fail "no ESC t $selector"
    grep -q 'If the line "ASCII  35" shows # and not £' "$work/screen" || fail "no word on the national set"
    echo "identified $table after $asked questions"
}

case_wpc1251() {
    identify_as windows1251 46
}

case_pc858() {
    identify_as cp858 19
}

# "None of these" twice rules every table out: the program says so and offers to go again;
# y starts over, n ends.
case_none_of_these() {
    start
    wait_for_prompt 0
    tmux -S "$socket" send-keys -t identify 0 Enter
    wait_for_prompt 1
    tmux -S "$socket" send-keys -t identify 0 Enter
    wait_for_prompt 2
    grep -q "None agrees: every known table disagrees with two answers" "$work/screen" || fail "no word that none agrees"
    tmux -S "$socket" send-keys -t identify y Enter
    wait_for_prompt 3
    [ ! -f "$work/exit" ] || fail "the program ended instead of going again"
    [ "$(grep -c 'tables left\.' "$work/screen")" -eq 3 ] || fail "no first question again"
    tmux -S "$socket" send-keys -t identify 0 Enter
    wait_for_prompt 4
    tmux -S "$socket" send-keys -t identify 0 Enter
    wait_for_prompt 5
    tmux -S "$socket" send-keys -t identify n Enter
    wait_for_prompt 6
    [ "$(cat "$work/exit")" = 1 ] || fail "exit status $(cat "$work/exit"), not 1"
}

# "unsure" asks another code; "ideographs" explains the double-byte mode and how it is left.
case_unsure_then_ideographs() {
    start
    wait_for_prompt 0
    tmux -S "$socket" send-keys -t identify u Enter
    wait_for_prompt 1
    [ "$(grep -c 'tables left\.' "$work/screen")" -eq 2 ] || fail "no second question"
    tmux -S "$socket" send-keys -t identify i Enter
    wait_for_prompt 2
    [ "$(cat "$work/exit")" = 1 ] || fail "exit status $(cat "$work/exit"), not 1"
    grep -q "double-byte (Chinese or Japanese) mode" "$work/screen" || fail "no word on the double-byte mode"
    grep -q "FS \. (bytes 1C 2E)" "$work/screen" || fail "no word on FS ."
}

# A wrong answer is asked again; q stops with no table named.
case_wrong_answer_then_quit() {
    start
    wait_for_prompt 0
    tmux -S "$socket" send-keys -t identify 99 Enter
    wait_for_prompt 1
    grep -q "Type a number from 0 to" "$work/screen" || fail "a wrong answer was taken"
    tmux -S "$socket" send-keys -t identify q Enter
    wait_for_prompt 2
    [ "$(cat "$work/exit")" = 2 ] || fail "exit status $(cat "$work/exit"), not 2"
    grep -q "Stopped: no table named." "$work/screen" || fail "no word on stopping"
}

"case_$case_name"
