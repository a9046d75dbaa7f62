#!/bin/sh
# The main job of `make gui`: starts the storage-server stand-in on a free
# port over a fresh state directory with the node DEMO (password
# demo-password) and opens qelgui on the user's display, signed on to it.
# The stand-in stops and its directory goes when qelgui ends.
#
#   gui.sh BIN_DIR
set -eu
bin=$(cd "${1:?usage: gui.sh BIN_DIR}" && pwd)
. "$(cd "$(dirname "$0")/../backuprun" && pwd)/standin.sh"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "gui.sh: no display (DISPLAY is not set); make run shows qelgui under Xvfb" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-gui.XXXXXX")
server_pid=
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/server" "$work/client" "$work/logs" "$work/cwd"
cat > "$work/server/qelserver.conf" <<CONF
node DEMO demo-password aes
class standard default serialization shrstatic
CONF
start_standin "$work/server" || exit 1
cat > "$work/client/qel.opt" <<OPT
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME DEMO
OPT
echo "== qelserver serves $work/server on 127.0.0.1 port $port (node DEMO); qelgui opens on $DISPLAY"
status=0
(cd "$work/cwd" && QEL_DIR="$work/client" QEL_LOG="$work/logs" \
  "$bin/qelgui" -optfile="$work/client/qel.opt" -password=demo-password) || status=$?
echo "== qelgui ended with status $status"
exit $status
