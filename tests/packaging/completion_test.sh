#!/usr/bin/env bash
# The bash completion of quorvane, called as bash calls it, against a stand-in for the tool.
#
#   completion_test.sh PROGRAM [QUORVANE]
#
# PROGRAM is what the completion runs for the controls on the display: a quorvane executable
# or, so that no display is needed, quorvane_stub beside this script, whose controls the
# cases below expect. With QUORVANE, a built quorvane, the commands and options its --help
# names are also checked against what the completion offers.
# QUORVANE_COMPLETION names the completion file (default: the one in the source tree).
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=${1:?usage: completion_test.sh PROGRAM [QUORVANE]}
quorvane=${2:-}
# The cases below change folder; paths given relative to the caller's stay valid.
[[ $program == */* && $program != /* ]] && program=$PWD/$program
[[ $quorvane == */* && $quorvane != /* ]] && quorvane=$PWD/$quorvane
completion=${QUORVANE_COMPLETION:-$here/../../packaging/bash-completion/quorvane}

# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
passes=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Completes LINE, whose words bash splits into WORDS (the cursor at the end of the last),
# and compares the offers, sorted, with EXPECTED ('|' between offers, empty for none).
# The first word of LINE and of WORDS stands for the program.
check() {
    local name=$1 expected=$2 line=$3
    shift 3
    COMP_WORDS=("$program" "${@:2}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$program${line#quorvane}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local errors
    errors=$(
        _quorvane "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>&1 >/dev/null
        printf '%s\n' "${COMPREPLY[@]}" >"$scratch/reply"
    )
    local got
    got=$(LC_ALL=C sort "$scratch/reply" | sed '/^$/d' | paste -sd '|')
    expected=$(printf '%s\n' "$expected" | tr '|' '\n' | LC_ALL=C sort | sed '/^$/d' | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        fail "$name: [$line] offers [$got], expected [$expected]"
    elif [[ -n $errors ]]; then
        fail "$name: [$line] wrote to stderr: $errors"
    else
        passes=$((passes + 1))
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/files/modules"
touch "$scratch/files/module.ocx" "$scratch/files/message.txt"

commands='list|send|ack|listen|register|unregister|typelib|resources'
names='Quorvane1|Quorvane2|Inbox|My\ Name|a:b|'"\$'tab\\there'"'|back\\slash|'"\$'line\\nbreak'"'|Star\*|'"\$'esc\\Eape'|\$'bell\\a'"

if ! complete -p quorvane 2>/dev/null | grep -q -- '-F _quorvane'; then
    fail "sourcing the completion does not register _quorvane for quorvane"
fi

# Commands and options.
check "every command" "$commands" 'quorvane ' quorvane ''
check "commands by prefix" 'register|resources' 'quorvane re' quorvane re
check "options before a command" '--help|--version' 'quorvane -' quorvane -
check "a command after an option" 'send' 'quorvane --version se' quorvane --version se
check "options of send" '--to|-t|--hwnd|-w|--file|-f|--help|--version' 'quorvane send -' quorvane send -
check "options of list, unasked" '--json|-j|--help|--version' 'quorvane list ' quorvane list ''
check "list --json" '--json' 'quorvane list --j' quorvane list --j
check "options of ack" '--to|-t|--hwnd|-w|--as|-a|--help|--version' 'quorvane ack ' quorvane ack ''
check "options of listen" '--as|--target|--count|--json|--help|--version' \
    'quorvane listen --' quorvane listen --
check "options of register" '--help|--version' 'quorvane register --' quorvane register --
check "an option after a used one" '--to|--hwnd|--file|--help|--version' \
    'quorvane send --to Quorvane1 --' quorvane send --to Quorvane1 --
check "an option after a joined one" '--to|--hwnd|--file|--help|--version' \
    'quorvane send --to=Quorvane1 --' quorvane send --to = Quorvane1 --
check "no option after --" '' 'quorvane send -- -' quorvane send -- -
check "a TEXT is not completed" '' 'quorvane send --to Quorvane1 ' quorvane send --to Quorvane1 ''
check "an unknown command" '' 'quorvane bogus -' quorvane bogus -

# Control names and handles, from the program's list.
check "every name, quoted for the shell" "$names" 'quorvane send --to ' quorvane send --to ''
check "names by prefix" 'Quorvane1|Quorvane2' 'quorvane send --to Quo' quorvane send --to Quo
check "--to=NAME" 'Quorvane1|Quorvane2' 'quorvane send --to=Quo' quorvane send --to = Quo
check "--to= and nothing yet" "$names" 'quorvane ack --to=' quorvane ack --to =
check "-t NAME" 'Inbox' 'quorvane send -t In' quorvane send -t In
check "-tNAME" '-tInbox' 'quorvane send -tIn' quorvane send -tIn
check "--target of listen" 'Quorvane1|Quorvane2' 'quorvane listen --target Q' quorvane listen --target Q
check "-g of listen" 'Quorvane1|Quorvane2' 'quorvane listen -g Q' quorvane listen -g Q
check "-w N" '4194310|4194322' 'quorvane send -w 41943' quorvane send -w 41943
check "an option after -w N" '--to|--hwnd|--file|--help|--version' \
    'quorvane send -w 4194310 --' quorvane send -w 4194310 --
check "an escape character in a name" "\$'esc\\Eape'" 'quorvane send --to es' quorvane send --to es
check "a control byte written \\xNN in a name" "\$'bell\\a'" 'quorvane send --to be' quorvane send --to be
check "--as is a name of one's own" '' 'quorvane listen --as Q' quorvane listen --as Q
check "a word after --to= and a space" '' 'quorvane send --to= Q' quorvane send --to = Q
check "a value that begins with =" '' 'quorvane send --to =Quo' quorvane send --to = Quo
check "a name with a colon, after it" 'b' 'quorvane ack --to a:' quorvane ack --to a :
check "a name with a colon, inside it" 'b' 'quorvane ack --to a:b' quorvane ack --to a : b
check "a colon after --to=" 'b' 'quorvane ack --to=a:' quorvane ack --to = a :
check "an escaped space" 'My\ Name' 'quorvane send --to My\ N' quorvane send --to 'My\ N'
check "inside an open quote" 'My Name' "quorvane send --to 'My N" quorvane send --to "'My N"
check "an escaped tab in a name" "\$'tab\\there'" 'quorvane send --to ta' quorvane send --to ta
check "an escaped newline in a name" "\$'line\\nbreak'" 'quorvane send --to li' quorvane send --to li
check "an escaped backslash in a name" 'back\\slash' 'quorvane send --to ba' quorvane send --to ba
check "a glob character in a name" 'Star\*' 'quorvane send --to St' quorvane send --to St
check "handles" '4194310|4194322' 'quorvane send --hwnd 41943' quorvane send --hwnd 41943
check "--hwnd=" '4194310|4194322|8388618|12582922|16777226|20971530|25165834|29360138|33554442|37748746|46137354' \
    'quorvane ack --hwnd=' quorvane ack --hwnd =

# Files.
cd "$scratch/files" || exit 1
check "a module path" 'module.ocx|modules' 'quorvane register mod' quorvane register mod
check "a module path after --" 'module.ocx|modules' 'quorvane typelib -- mod' quorvane typelib -- mod
check "--file, or - for standard input" '-|message.txt|module.ocx|modules' \
    'quorvane send --file ' quorvane send --file ''
check "--file=PATH" 'message.txt' 'quorvane send --file=me' quorvane send --file = me
check "-f PATH" 'message.txt' 'quorvane send -f me' quorvane send -f me
cd "$here" || exit 1

# A program that fails, or hangs, offers nothing and says nothing.
QUORVANE_STUB_FAIL=1 check "no display" '' 'quorvane send --to ' quorvane send --to ''
QUORVANE_STUB_HANG=1 check "a display that never answers" '' 'quorvane send --to Q' quorvane send --to Q

# The tool's own help names no command or option the completion does not know.
if [[ -n $quorvane ]]; then
    program=$quorvane
    mapfile -t listed < <("$quorvane" --help 2>&1 | sed -n 's/^  quorvane \([a-z][a-z-]*\).*/\1/p')
    if ((${#listed[@]} == 0)); then
        fail "$quorvane --help lists no command"
    fi
    known="|$commands|"
    for command in "${listed[@]}"; do
        if [[ $known != *"|$command|"* ]]; then
            fail "the completion does not know the command $command"
            continue
        fi
        COMP_WORDS=("$quorvane" "$command" -)
        COMP_CWORD=2
        COMP_LINE="$quorvane $command -"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _quorvane "$quorvane" - "$command"
        offered="|$(printf '%s|' "${COMPREPLY[@]}")"
        # Long options anywhere in the help, short ones in its usage line.
        for option in $(
            "$quorvane" "$command" --help 2>&1 | grep -o -- '--[a-z][a-z-]*'
            "$quorvane" "$command" --help 2>&1 | head -n1 | grep -oE -- '(^|[^-a-z])-[a-z]([^a-z]|$)' |
                grep -oE -- '-[a-z]'
        ); do
            if [[ $offered != *"|$option|"* ]]; then
                fail "quorvane $command --help names $option, which the completion does not offer"
            else
                passes=$((passes + 1))
            fi
        done
    done
fi

echo "$passes passed, $failures failed"
((failures == 0))
