# Shared by the packaging checks: failures are collected, not fatal, so one
# run reports everything that is wrong.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  if [[ $2 != "$3" ]]; then
    fail "$1: got '$2', expected '$3'"
  fi
}

# expect_match WHAT TEXT EXTENDED-REGEX
expect_match() {
  if ! grep -Eq -- "$3" <<<"$2"; then
    fail "$1: '$3' not found in: ${2:0:600}"
  fi
}

# expect_no_match WHAT TEXT EXTENDED-REGEX
expect_no_match() {
  if grep -Eq -- "$3" <<<"$2"; then
    fail "$1: '$3' must not occur in: $(grep -E -- "$3" <<<"$2")"
  fi
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (run scripts/deps)" >&2; exit 1; }
  done
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
