#!/bin/sh
# The main job of `make run`: starts the storage-server stand-in on a free
# port over a fresh state directory with one node, signs on to it as a user
# would and shows an incremental backup through the client's own code: a
# small sample tree is backed up whole, a few of its files are changed, one
# is removed and one added, and the second incremental sends only those and
# expires the removed one. Then the tree is restored elsewhere with
# restorerun and compared with the source (data and metadata). Prints each
# run's progress and statistics, the comparison, what the stand-in did and
# the client's error log. Last, where xvfb-run is installed, qelgui signs on
# to the same stand-in under Xvfb, takes pictures of its windows (the
# splash, the login dialog it types the password into, the main window
# with the hub, the about box, the preferences editor) and ends
# by its close box; their paths are printed.
#
#   demo.sh BIN_DIR
set -eu
bin=$(cd "${1:?usage: demo.sh BIN_DIR}" && pwd)
. "$(cd "$(dirname "$0")" && pwd)/standin.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-run.XXXXXX")
server_pid=
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/server" "$work/client" "$work/logs" "$work/cwd" "$work/tree"

cat > "$work/server/qelserver.conf" <<CONF
# One node, proved with the AES exchange. Objects that change while they
# are read are tried again (shared static): the sample tree's parent
# directories are busy ones such as /tmp.
node DEMO demo-password aes
class standard default serialization shrstatic
CONF

start_standin "$work/server" || exit 1
echo "== qelserver serves $work/server on 127.0.0.1 port $port (node DEMO)"

cat > "$work/client/qel.opt" <<OPT
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME DEMO
OPT

# The sample tree: three directories, a dozen files of a few sizes, one
# of them under two names.
tree="$work/tree"
mkdir -p "$tree/docs/old" "$tree/src" "$tree/data"
for i in 1 2 3 4; do printf 'note %s\n' "$i" > "$tree/docs/note$i.txt"; done
printf 'an old letter\n' > "$tree/docs/old/letter.txt"
printf 'int main() { return 0; }\n' > "$tree/src/main.c"
printf '#pragma once\n' > "$tree/src/main.h"
head -c 300000 /dev/urandom > "$tree/data/blob.bin"
seq 1 20000 > "$tree/data/numbers.txt"
printf 'top\n' > "$tree/README"
ln "$tree/docs/old/letter.txt" "$tree/src/letter.txt"  # two names of one file

status=0
backup() {
  echo "== backuprun $1 (QEL_DIR=$work/client QEL_LOG=$work/logs)"
  (cd "$work/cwd" && echo demo-password |
    QEL_DIR="$work/client" QEL_LOG="$work/logs" \
    "$bin/backuprun" --optfile "$work/client/qel.opt" "$tree") || status=$?
}
backup "the first incremental: every object of the tree goes"
sleep 1.1  # a change in the same second as the backup still differs in size
printf 'note 1, rewritten\n' > "$work/tree/docs/note1.txt"
seq 1 20001 > "$tree/data/numbers.txt"
rm "$tree/docs/note4.txt"
printf 'void helper(void);\n' > "$tree/src/helper.h"
echo "== changed docs/note1.txt and data/numbers.txt, removed docs/note4.txt, added src/helper.h"
backup "the second incremental: only the changes go, note4.txt expires"

# The restore: the sample tree as the second incremental left it comes back
# elsewhere through the restore list and the retrieve loop, and is compared
# with the source, data and metadata.
restored="$work/restored"
mkdir "$restored"
echo "== restorerun the sample tree to $restored"
(cd "$work/cwd" && echo demo-password |
  QEL_DIR="$work/client" QEL_LOG="$work/logs" \
  "$bin/restorerun" --optfile "$work/client/qel.opt" --dest "$restored" "$tree") || status=$?
echo "== the restored tree against the source"
"$bin/treecompare" --holes "$tree" "$restored" || status=$?

# The GUI on the same stand-in, unattended and bounded in time.
if command -v xvfb-run >/dev/null 2>&1 && [ -x "$bin/qelgui" ]; then
  shots="$(cd "$bin/.." && pwd)/screenshots/qelgui"
  mkdir -p "$shots"
  echo "== qelgui under Xvfb on the stand-in (its pictures in $shots)"
  # The password typed into its login dialog, key by key.
  (cd "$work/cwd" && NO_AT_BRIDGE=1 QEL_DIR="$work/client" QEL_LOG="$work/logs" QEL_UI_SHOTS="$shots" \
    QEL_UI_DIALOGS='1011=demo-password' \
    timeout 120 xvfb-run -a "$bin/qelgui" -optfile="$work/client/qel.opt" 2>/dev/null) || status=$?
else
  echo "== qelgui not started: xvfb-run is not installed"
fi

stop_standin
echo "== qelserver: $(tail -n 1 "$work/server.err")"
if [ -s "$work/logs/qelerror.log" ]; then
  echo "== the error log $work/logs/qelerror.log:"; cat "$work/logs/qelerror.log"
else
  echo "== the error log is empty"
fi
exit $status
