#!/usr/bin/env bash
# A screen test program run without a display skips its tests and says why;
# run on a display that cannot be opened (an X server that died) it fails,
# so such a run is never green with every screen test skipped.
# Usage: display_test.sh SCREEN_TEST_PROGRAM GTEST_FILTER
set -u
program=$1 filter=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --gtest_filter="$filter" 2>&1)
status=$?
[[ $status -eq 0 ]] || fail "without DISPLAY the program exits $status: $out"
grep -q "needs an X display: run under xvfb-run" <<<"$out" || fail "no reason for the skip: $out"
grep -q "\[  SKIPPED \]" <<<"$out" || fail "nothing was skipped: $out"

# A display number no X server listens on.
out=$(DISPLAY=:65432 "$program" --gtest_filter="$filter" 2>&1)
status=$?
[[ $status -ne 0 ]] || fail "on a display that cannot be opened the program exits 0: $out"
grep -q "GTK cannot open the display :65432" <<<"$out" || fail "no reason for the failure: $out"
if grep -q "\[  SKIPPED \]" <<<"$out"; then
  fail "tests were skipped on a display that cannot be opened: $out"
fi

if ((failures)); then
  exit 1
fi
echo "ok"
