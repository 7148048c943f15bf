#!/usr/bin/env bash
# Runs tools/demo on free ports until it prints the answer to its question,
# then stops it (SIGTERM to its pid) and checks that it cleaned up: once with
# its own question, once with a question that makes the mock ask to write a
# file, allowed by the demo.
set -uo pipefail
root=${1:?usage: demo_test.sh REPO}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
status=0

demo() { # a text the output must hold, then environment settings
  local expect=$1; shift
  local out pid
  out=$(mktemp /tmp/korvane-demo-test.XXXXXX)
  env "$@" KORVANE_DEMO_NO_BUILD=1 KORVANE_DEMO_BIN="$root/build/linux/src" \
    KORVANE_DEMO_RELAY_PORT=$(free_port) KORVANE_DEMO_HOME_ADDR=127.0.0.1:$(free_port) \
    KORVANE_DEMO_CLIENT_ADDR=127.0.0.1:$(free_port) PATH=/usr/bin:/bin \
    "$root/tools/demo" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -q '^Ctrl-C stops all three' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  cat "$out"
  grep -qF "$expect" "$out" || { echo "FAIL: the output does not hold \"$expect\""; status=1; }
  grep -q '^job .*: done$' "$out" || { echo "FAIL: the job did not end done"; status=1; }
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: demo did not stop on SIGTERM"; kill -KILL "$pid"; status=1; fi
  rm -f "$out"
}

demo 'answer: [korvane mock] home agent received: "In one sentence: what is a relay server?"'
demo '[korvane mock] wrote mock-note.txt in ' KORVANE_DEMO_QUESTION="write a note" KORVANE_DEMO_DECISION=allow
exit $status
