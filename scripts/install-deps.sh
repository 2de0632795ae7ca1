#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need. Idempotent and quiet when
# everything is there; runs apt-get update once before installing anything missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6opengl6-dev libgl-dev qt6-qpa-plugins
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql libqt6sql6-odbc
  libqscintilla2-qt6-dev
  libsqlite3-dev sqlite3 libpq-dev libxlsxwriter-dev libminizip-dev libexpat1-dev libcurl4-openssl-dev libssl-dev libgsf-1-dev
  libgtest-dev libgmock-dev
  postgresql postgresql-client mariadb-server mariadb-client
  unixodbc unixodbc-dev odbc-postgresql odbc-mariadb libsqliteodbc
  xvfb xauth imagemagick dpkg-dev desktop-file-utils man-db groff-base bsdextrautils file gzip
  python3 python3-openpyxl python3-pyftpdlib python3-aiosmtpd vsftpd openssl
  nodejs python3-msoffcrypto-tool
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm (for the tests' independent workbook writer): Debian's nodejs comes without it, other builds
# of nodejs carry their own; install Debian's package only when there is no npm at all.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
