# Sourced by the demo and the GUI's launcher: start_standin DIR starts the
# storage-server stand-in over the state directory DIR (whose
# qelserver.conf the caller wrote) on a port TCPPORT can name (1 to
# 32767), and sets server_pid and port; stop_standin stops it. $bin names
# the directory of the programs, $work a scratch directory.
start_standin() {
  # The stand-in picks a free port with --port 0; where the one it reports
  # lies outside that range, ports of the range are tried at random until
  # one is free.
  for attempt in $(seq 1 20); do
    want=0
    [ "$attempt" -gt 1 ] && want=$(( $(od -An -N2 -tu2 /dev/urandom) % 22000 + 10000 ))
    "$bin/qelserver" --dir "$1" --port "$want" > "$work/server.out" 2> "$work/server.err" &
    server_pid=$!
    port=
    for wait in $(seq 1 100); do
      port=$(head -n 1 "$work/server.out" 2>/dev/null || true)
      [ -n "$port" ] && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$port" ] && [ "$port" -ge 1 ] && [ "$port" -le 32767 ]; then return 0; fi
    kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true
    server_pid=
  done
  echo "qelserver did not start on a port in 1..32767:" >&2; cat "$work/server.err" >&2
  return 1
}

stop_standin() {
  if [ -n "${server_pid:-}" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
