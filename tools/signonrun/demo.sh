#!/bin/sh
# A sign-on shown (the main job of `make run` before backuprun):
# starts the storage-server stand-in on a free port over a fresh state
# directory with one node, then signs on to it as a user would (client
# directory, log directory and options file named by QEL_DIR, QEL_LOG and
# QEL_CONFIG, the current directory elsewhere) and lists the node's file
# spaces through the client's own code; prints what each side did.
#
#   demo.sh BIN_DIR
set -eu
bin=$(cd "${1:?usage: demo.sh BIN_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-run.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/server" "$work/client" "$work/logs" "$work/cwd"

cat > "$work/server/qelserver.conf" <<CONF
# One node, proved with the AES exchange.
node DEMO demo-password aes
CONF

# TCPPORT takes 1 to 32767. The stand-in picks a free port with --port 0;
# where the one it reports lies outside that range, ports of the range are
# tried at random until one is free.
for attempt in $(seq 1 20); do
  want=0
  [ "$attempt" -gt 1 ] && want=$(( $(od -An -N2 -tu2 /dev/urandom) % 22000 + 10000 ))
  "$bin/qelserver" --dir "$work/server" --port "$want" > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  port=
  for wait in $(seq 1 100); do
    port=$(head -n 1 "$work/server.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$port" ] && [ "$port" -ge 1 ] && [ "$port" -le 32767 ]; then break; fi
  kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true
  server_pid=
done
if [ -z "$server_pid" ]; then
  echo "qelserver did not start on a port in 1..32767:" >&2; cat "$work/server.err" >&2; exit 1
fi
echo "== qelserver serves $work/server on 127.0.0.1 port $port (node DEMO)"

cat > "$work/client/qel.opt" <<OPT
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME DEMO
OPT
echo "== signonrun with QEL_DIR=$work/client QEL_LOG=$work/logs"
status=0
(cd "$work/cwd" && echo demo-password |
  QEL_DIR="$work/client" QEL_LOG="$work/logs" QEL_CONFIG="$work/client/qel.opt" \
  "$bin/signonrun") || status=$?

kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
echo "== qelserver: $(tail -n 1 "$work/server.err")"
if [ -s "$work/logs/qelerror.log" ]; then
  echo "== the error log $work/logs/qelerror.log:"; cat "$work/logs/qelerror.log"
else
  echo "== the error log is empty"
fi
exit $status
