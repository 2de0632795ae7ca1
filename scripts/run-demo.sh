#!/usr/bin/env bash
# Prepares and runs the bundled demo: an SQLite database, three packed queries and a pilot file,
# all under BUILD/demo. With a display the main window opens on the demo catalogue; without one a
# demo packed query runs in batch mode.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
SRC=$(cd "$(dirname "$0")/.." && pwd)/examples/demo
DEMO=$BUILD/demo
rm -rf "$DEMO"; mkdir -p "$DEMO/base" "$DEMO/queries"
sqlite3 "$DEMO/demo.db" <"$SRC/demo.sql"
for sql in "$SRC"/queries/*.sql; do
  name=$(basename "$sql" .sql)
  "$BUILD/pkqtool" pack "$DEMO/queries/$name.pkq" --driver SQLITE --database "$DEMO/demo.db" \
    --expiry 31.12.2099 --allow '*ALL' --sql "$sql" >/dev/null
done
sed "s#@QUERIES@#$DEMO/queries#g" "$SRC/pilota.txt.in" >"$DEMO/pilota.txt"
printf '{"&PROVINCIA": "MI"}\n' >"$DEMO/queries/clienti.Params"
cat >"$DEMO/corvina-pkq.ini" <<INI
[GenParm]
nmDirBase=$DEMO/base/
nmPackedQueryFileDriver=$DEMO/pilota.txt
nmPanMnuWidth=300
INI
# The installation's profile: a profile level for the rules, dynamic masking not set up here.
cat >"$DEMO/corvina-pkq-profile.ini" <<INI
[Profilo]
usrKinLivAbi=L2
usrKinAbiModMasked=N
INI
export CORVINA_PKQ_CONFIG=$DEMO/corvina-pkq.ini
export CORVINA_PKQ_PROFILE=$DEMO/corvina-pkq-profile.ini
echo "Demo prepared in $DEMO"
"$BUILD/pkqtool" verify "$DEMO/queries/ordini.pkq" --user "${USER:-demo}" || true
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD/corvina-pkq"
fi
echo "No display: running $DEMO/queries/ordini.pkq in batch mode"
"$BUILD/corvina-pkq" "$DEMO/queries/ordini.pkq"
echo
echo "The rows of $DEMO/queries/riepilogo.pkq, as pkqtool run shows them:"
"$BUILD/pkqtool" run "$DEMO/queries/riepilogo.pkq"
