#!/usr/bin/env bash
# The man page renders without a single groff or man warning and documents
# every command and option the program itself announces.
# The launcher's page (and any further one) must render cleanly too.
# Usage: man_page_test.sh MAN_PAGE TAVLO_SYNC COMPLETION [FURTHER_PAGE...]
set -uo pipefail
source "$(dirname "$0")/lib.sh"
page=$1 tool=$2 completion=$3
shift 3
need man groff

export LC_ALL=C.UTF-8 MANWIDTH=80
for each in "$page" "$@"; do
  warnings=$(man --warnings -l "$each" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warnings for $each: $warnings"
  expect_match "name line of $each" "$(man -l "$each" 2>/dev/null)" '^NAME$'
done
text=$(man -l "$page" 2>/dev/null)

for section in NAME ÜBERSICHT BESCHREIBUNG BEFEHLE OPTIONEN EXIT-STATUS DATEIEN UMGEBUNG \
  BEISPIELE "SIEHE AUCH"; do
  expect_match "section" "$text" "^$section\$"
done
expect_match "name line" "$text" '^ +tavlo-sync - '

# The program's usage text is the reference: whatever it offers, the page and
# the completion must know.
usage=$("$tool" hilfe) || fail "tavlo-sync hilfe failed"
commands=$(grep -Eo '^  tavlo-sync [a-z]+' <<<"$usage" | awk '{print $2}' | sort -u)
options=$(grep -Eo -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
[[ $(wc -l <<<"$commands") -ge 6 ]] || fail "too few commands in the usage text: $commands"
[[ $(wc -l <<<"$options") -ge 8 ]] || fail "too few options in the usage text: $options"
completion_text=$(<"$completion")
for word in $commands hilfe version; do
  expect_match "command in the man page" "$text" "^ +$word( |,|$)"
  expect_match "command in the completion" "$completion_text" "\\b$word\\b"
done
for option in $options --json; do
  expect_match "option in the man page" "$text" "^ +$option( |$)"
  expect_match "option in the completion" "$completion_text" "$option\\b"
done
for code in 0 1 2; do
  expect_match "exit status" "$text" "^ +$code +[A-Z]"
done

finish
