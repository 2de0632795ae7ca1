#!/usr/bin/env bash
# The Debian package as an administrator rolls it out and a user meets it: made by CPack from the
# build, its dependencies and contents checked, unpacked into a temporary root, and the unpacked
# programs started (the window under the offscreen platform) with nothing of the source tree.
set -euo pipefail
BUILD=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail "cpack"; }
deb=$(ls "$WORK"/out/corvina-pkq_*.deb)

# Dependencies: computed from the linked libraries, plus the plugins loaded at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6widgets6 libqscintilla2-qt6 libpq5 libxlsxwriter libssl libqt6sql6-psql libqt6sql6-odbc qt6-qpa-plugins; do
  [[ "$depends" == *"$want"* ]] || fail "Depends lacks $want: $depends"
done

# Contents.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/corvina-pkq ./usr/bin/pkqtool ./usr/share/applications/corvina-pkq.desktop \
  ./usr/share/icons/hicolor/scalable/apps/corvina-pkq.svg ./usr/share/icons/hicolor/48x48/apps/corvina-pkq.png \
  ./usr/share/icons/hicolor/256x256/apps/corvina-pkq.png ./usr/share/man/man1/corvina-pkq.1.gz \
  ./usr/share/man/man1/pkqtool.1.gz ./usr/share/bash-completion/completions/pkqtool \
  ./usr/share/doc/corvina-pkq/README.md ./usr/share/corvina-pkq/examples/demo/demo.sql; do
  grep -qx "$want" <<<"$contents" || fail "package lacks $want"
done
grep -q "test_\|render_icon\|/include/" <<<"$contents" && fail "package holds build-only files"

dpkg-deb -x "$deb" "$WORK/root"
ROOT="$WORK/root"

# The menu entry and the icon.
desktop-file-validate "$ROOT/usr/share/applications/corvina-pkq.desktop" || fail "menu entry not valid"
file "$ROOT/usr/share/icons/hicolor/48x48/apps/corvina-pkq.png" | grep -q "48 x 48" || fail "48x48 icon"

# Manual pages: no roff warnings, and they say what --help says.
for page in corvina-pkq pkqtool; do
  zcat "$ROOT/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>"$WORK/groff.log"
  [ -s "$WORK/groff.log" ] && { cat "$WORK/groff.log"; fail "roff warnings in $page(1)"; }
done
text=$(MANWIDTH=100 man -l "$ROOT/usr/share/man/man1/pkqtool.1.gz" 2>/dev/null | col -b)
for want in "pkqtool verify FILE" "--sign-key FILE" "CORVINA_PKQ_CONFIG"; do
  [[ "$text" == *"$want"* ]] || fail "pkqtool(1) lacks '$want'"
done
text=$(MANWIDTH=100 man -l "$ROOT/usr/share/man/man1/corvina-pkq.1.gz" 2>/dev/null | col -b)
[[ "$text" == *"--exit-code"* ]] || fail "corvina-pkq(1) lacks --exit-code"

# Completion of commands, options and service names.
complete_words() {
  bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); _pkqtool; echo "${COMPREPLY[*]}"' \
    "$ROOT/usr/share/bash-completion/completions/pkqtool" "$@"
}
[ "$(complete_words pkqtool ver)" = "verify" ] || fail "completion of a command"
[ "$(complete_words pkqtool pack out.pkq --sig)" = "--sign-key" ] || fail "completion of an option"
[[ "$(complete_words pkqtool call tmSplit)" == *tmSplitStatements* ]] || fail "completion of a service"

# The unpacked programs run from their own folder.
"$ROOT/usr/bin/pkqtool" --version | grep -q "^pkqtool " || fail "pkqtool --version"
"$ROOT/usr/bin/corvina-pkq" --version | grep -q "^corvina-pkq " || fail "corvina-pkq --version"

# The window starts, takes its configuration from the user's XDG folder and never writes one
# beside the installed program, even where it could.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" QT_QPA_PLATFORM=offscreen
unset CORVINA_PKQ_CONFIG DBUS_SESSION_BUS_ADDRESS || true
mkdir -p "$XDG_CONFIG_HOME/corvina-pkq"
printf '[GenParm]\r\nnmDirBase=%s/base/\r\n' "$WORK" >"$XDG_CONFIG_HOME/corvina-pkq/corvina-pkq.ini"
# Started as the menu starts it: the entry's Exec line, the program found on the PATH.
exec_line=$(sed -n 's/^Exec=//p' "$ROOT/usr/share/applications/corvina-pkq.desktop")
[ "$exec_line" = corvina-pkq ] || fail "menu entry runs '$exec_line'"
PATH="$ROOT/usr/bin:$PATH" CORVINA_PKQ_EXIT_AFTER_PAINT=1 timeout 60 $exec_line >"$WORK/window.log" 2>&1 \
  || { cat "$WORK/window.log"; fail "the installed window did not start and end"; }
[ -d "$WORK/base" ] || fail "the window did not use the configuration of the XDG folder"
[ ! -e "$ROOT/usr/bin/corvina-pkq.ini" ] || fail "configuration written beside the installed program"
echo "package ok: $(basename "$deb"), $(du -k "$deb" | cut -f1) KB"
