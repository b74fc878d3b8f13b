#!/usr/bin/env bash
# The bash completion parses, registers itself for tavlo-sync and offers the
# commands, options and folders of the command line.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$(dirname "$0")/lib.sh"
completion=$1

bash -n "$completion" || fail "bash -n reports a syntax error"

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/stick" "$tmp/stand" "$tmp/usb" && touch "$tmp/stapel.txt" "$tmp/ca.pem"
cd "$tmp" || exit 1

# Runs the completion on WORDS (the last one is the word being completed) in
# a fresh shell, as bash would, and prints the offers sorted on one line.
complete_words() {
  bash -c '
    source "$1"; shift
    complete -p tavlo-sync >/dev/null || { echo "not registered"; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _tavlo_sync
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
  ' completion "$completion" tavlo-sync "$@"
}

# words (the last one is completed) | expected offers
cases=(
  "|abgleichen beobachten einrichten geraete hilfe markieren pruefen status version"
  "m|markieren"
  "--|--help --version"
  "abgleichen st|stand stick"
  "abgleichen stick |--json"
  "p|pruefen"
  "pruefen st|stand stick"
  "pruefen stick |--json"
  "pruefen stick --json |"
  "markieren |stand stick usb"
  "markieren --lesbar --|--ja-ich-weiss --json"
  "markieren stick --|--ja-ich-weiss --json --lesbar"
  "status stick s|stand stick"
  "status --|--json"
  "einrichten |--ca-datei --schluessel --server"
  "einrichten --server https://x --|--ca-datei --schluessel"
  "einrichten --server = https://x --|--ca-datei --schluessel"
  "einrichten --schluessel |-"
  "einrichten --ca-datei c|ca.pem"
  "einrichten --ca-datei = c|ca.pem"
  "beobachten |--intervall --karte-oeffnen --usb"
  "beobachten --intervall |"
  "beobachten --intervall 2.5 --u|--usb"
  "geraete --|--json --nur-anzeigen"
  "geraete --json --|--nur-anzeigen"
  "version |"
)
for case in "${cases[@]}"; do
  words=${case%%|*}
  expected=${case#*|}
  read -ra argv <<<"$words"
  # A trailing blank means a new, empty word is being completed.
  [[ -z $words || $words == *" " ]] && argv+=("")
  expect_eq "completion of 'tavlo-sync $words'" "$(complete_words "${argv[@]}")" "$expected"
done

finish
