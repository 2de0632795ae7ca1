#!/usr/bin/env bash
# Starts (or stops) the throwaway servers the tests talk to, on 127.0.0.1 only.
#   scripts/test-servers.sh start DIR   -> servers under DIR; writes DIR/env.sh with their settings
#   scripts/test-servers.sh stop DIR    -> stops them by their PID files
# The settings (sourced by `make test`):
#   PKQ_TEST_PG_HOST/PORT/DB/USER/PASSWORD/SOCKDIR, PKQ_TEST_PG_SUPERUSER/SUPERPASSWORD
#   PKQ_TEST_MY_HOST/PORT/DB/USER/PASSWORD/SOCKET
#   PKQ_TEST_SMTP_HOST/PORT (STARTTLS)/SMTPS_PORT (implicit TLS)/USER/PASSWORD, PKQ_TEST_SMTP_CA (the
#   throwaway CA that signed the servers' certificate), PKQ_TEST_SMTP_MAILDIR/SMTPS_MAILDIR (each
#   message the servers accept is saved there as N.eml and N.json); ports PKQ_SMTP_PORT, PKQ_SMTPS_PORT
#   PKQ_TEST_FTPS_HOST/PORT/USER/PASSWORD/ROOT/LOG: vsftpd with implicit TLS (port PKQ_FTPS_PORT),
#   serving ROOT as the user's folder and logging the protocol to LOG;
#   PKQ_TEST_FTPS_ZOS_PORT/ROOT/LOG: a z/OS-like FTPS server (pyftpdlib, implicit TLS, port
#   PKQ_FTPS_ZOS_PORT) that accepts any SITE command and logs every command to LOG (a RETR of a
#   name holding HALFCLOSE drops the data connection halfway); PKQ_TEST_FTPS_CA: the throwaway CA
#   of both servers' certificate PKQ_TEST_FTPS_CERT; passive ports PKQ_FTP_PASV_FIRST..+99
#   PKQ_TEST_XLSX_POPULATE: the independent workbook writer (npm package xlsx-populate) that makes
#   the password-protected workbooks of the masking tests, installed once into PKQ_FIXTURE_DIR
#   (default: the build tree's test-fixtures folder beside this script's worktree)
set -euo pipefail
cmd=${1:?start|stop}; DIR=$(realpath -m "${2:?folder}")
PGBIN=/usr/lib/postgresql/15/bin
PG=$DIR/pg; MY=$DIR/my; SMTP=$DIR/smtp
PG_PORT=${PKQ_PG_PORT:-55432}; MY_PORT=${PKQ_MY_PORT:-53306}
SMTP_PORT=${PKQ_SMTP_PORT:-52525}; SMTPS_PORT=${PKQ_SMTPS_PORT:-54655}
FTP=$DIR/ftp; FTPS_PORT=${PKQ_FTPS_PORT:-2990}; FTPS_ZOS_PORT=${PKQ_FTPS_ZOS_PORT:-2991}
PASV_FIRST=${PKQ_FTP_PASV_FIRST:-31000}
FTP_USER=pkqftp; FTP_PASSWORD=pkqftp-test-pw

stop_all() {
  if [ -f "$PG/data/postmaster.pid" ]; then
    runuser -u postgres -- $PGBIN/pg_ctl -D "$PG/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  if [ -f "$MY/mysqld.pid" ]; then
    pid=$(cat "$MY/mysqld.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  for f in "$SMTP"/*.pid "$FTP"/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    rm -f "$f"
  done
}

if [ "$cmd" = stop ]; then stop_all; exit 0; fi

mkdir -p "$DIR"
stop_all
rm -rf "$PG" "$MY" "$SMTP" "$FTP"

# PostgreSQL 15 (initdb refuses root: it runs as the postgres user)
mkdir -p "$PG/sock"; printf 'superpw\n' >"$PG/pwfile"
chown -R postgres:postgres "$PG"; chmod 700 "$PG"
# the postgres user must be able to reach the folder
d="$DIR"; while [ "$d" != / ]; do chmod o+x "$d" 2>/dev/null || true; d=$(dirname "$d"); done
runuser -u postgres -- $PGBIN/initdb -D "$PG/data" -U postgres --pwfile="$PG/pwfile" \
  --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$PG/initdb.log" 2>&1
runuser -u postgres -- $PGBIN/pg_ctl -D "$PG/data" -l "$PG/server.log" -w -t 30 -o \
  "-p $PG_PORT -k $PG/sock -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" start >/dev/null
psql -X -q -h "$PG/sock" -p $PG_PORT -U postgres -d postgres \
  -c "CREATE ROLE pkq LOGIN SUPERUSER PASSWORD 'pkqpw'" -c "CREATE DATABASE pkqdb OWNER pkq" >/dev/null

# MariaDB (--no-defaults must come first)
mkdir -p "$MY/data"; chown -R mysql:mysql "$MY"
mariadb-install-db --no-defaults --user=mysql --datadir="$MY/data" --skip-test-db --skip-name-resolve >"$MY/install.log" 2>&1
mariadbd --no-defaults --user=mysql --datadir="$MY/data" --port=$MY_PORT --bind-address=127.0.0.1 \
  --socket="$MY/mysqld.sock" --pid-file="$MY/mysqld.pid" --log-error="$MY/error.log" --skip-name-resolve \
  --innodb-flush-log-at-trx-commit=0 </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 300); do
  mariadb-admin --no-defaults -S "$MY/mysqld.sock" -u root ping >/dev/null 2>&1 && break; sleep 0.1
done
mariadb --no-defaults -S "$MY/mysqld.sock" -u root -e "
  CREATE DATABASE pkqdb CHARACTER SET utf8mb4;
  CREATE USER 'pkq'@'127.0.0.1' IDENTIFIED BY 'pkqpw';
  GRANT ALL ON *.* TO 'pkq'@'127.0.0.1' WITH GRANT OPTION;
  FLUSH PRIVILEGES;"

# SMTP with STARTTLS and with implicit TLS, both requiring a login, on a certificate signed by a
# throwaway CA made here: the tests trust it through the installation's extra CA file.
mkdir -p "$SMTP"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$SMTP/ca.key" -out "$SMTP/ca.pem" -days 30 \
  -subj "/CN=Corvina test CA" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout "$SMTP/key.pem" -out "$SMTP/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$SMTP/ext.cnf"
openssl x509 -req -in "$SMTP/server.csr" -CA "$SMTP/ca.pem" -CAkey "$SMTP/ca.key" -CAcreateserial \
  -out "$SMTP/cert.pem" -days 30 -extfile "$SMTP/ext.cnf" >/dev/null 2>&1
for mode in starttls smtps; do
  port=$SMTP_PORT; [ $mode = smtps ] && port=$SMTPS_PORT
  SMTP_CERT="$SMTP/cert.pem" SMTP_KEY="$SMTP/key.pem" /usr/bin/python3 "$(dirname "$0")/smtp_test_server.py" \
    $mode $port "$SMTP/mail-$mode" mailuser mailpw >"$SMTP/$mode.log" 2>&1 </dev/null &
  echo $! >"$SMTP/$mode.pid"
done
for mode in starttls smtps; do
  for _ in $(seq 1 100); do grep -q READY "$SMTP/$mode.log" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$SMTP/$mode.log" || { echo "SMTP test server ($mode) did not start:"; cat "$SMTP/$mode.log"; }
done

# FTPS: vsftpd with implicit TLS and a z/OS-like pyftpdlib server, both on a certificate of a
# throwaway CA made here, listening on 127.0.0.1 only.
mkdir -p "$FTP/root" "$FTP/zos" "$FTP/empty"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$FTP/ca.key" -out "$FTP/ca.pem" -days 30 \
  -subj "/CN=Corvina FTPS test CA" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout "$FTP/key.pem" -out "$FTP/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$FTP/ext.cnf"
openssl x509 -req -in "$FTP/server.csr" -CA "$FTP/ca.pem" -CAkey "$FTP/ca.key" -CAcreateserial \
  -out "$FTP/cert.pem" -days 30 -extfile "$FTP/ext.cnf" >/dev/null 2>&1
if [ "$(id -u)" = 0 ] && command -v vsftpd >/dev/null 2>&1; then
  # vsftpd logs in local users: a test user whose folder is the served root.
  id "$FTP_USER" >/dev/null 2>&1 || useradd -M -d "$FTP/root" -s /bin/sh "$FTP_USER"
  grep -qx /bin/sh /etc/shells || echo /bin/sh >>/etc/shells
  echo "$FTP_USER:$FTP_PASSWORD" | chpasswd
  chown "$FTP_USER" "$FTP/root"
  cat >"$FTP/vsftpd.conf" <<VSF
listen=YES
listen_address=127.0.0.1
listen_port=$FTPS_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$FTP/root
secure_chroot_dir=$FTP/empty
ssl_enable=YES
implicit_ssl=YES
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$FTP/cert.pem
rsa_private_key_file=$FTP/key.pem
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$PASV_FIRST
pasv_max_port=$((PASV_FIRST + 49))
seccomp_sandbox=NO
ascii_upload_enable=YES
ascii_download_enable=YES
log_ftp_protocol=YES
xferlog_enable=YES
vsftpd_log_file=$FTP/vsftpd.log
VSF
  chown root "$FTP/vsftpd.conf"; chmod 600 "$FTP/vsftpd.conf"
  # vsftpd 3.0.3 loses uploads over TLS 1.3 (426 at the end of the data): it speaks TLS 1.2 at
  # most, through its own OpenSSL configuration, which also makes it the server of the tests of
  # the lowest TLS version.
  cat >"$FTP/openssl.cnf" <<OSSL
openssl_conf = default_conf
[default_conf]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MaxProtocol = TLSv1.2
OSSL
  OPENSSL_CONF="$FTP/openssl.cnf" vsftpd "$FTP/vsftpd.conf" 0<>"$FTP/vsftpd.err" >/dev/null 2>&1 &
  echo $! >"$FTP/vsftpd.pid"
fi
/usr/bin/python3 "$(dirname "$0")/ftps_test_server.py" implicit $FTPS_ZOS_PORT "$FTP/zos" "$FTP/zos.log" \
  "$FTP/cert.pem" "$FTP/key.pem" "$FTP_USER" "$FTP_PASSWORD" $((PASV_FIRST + 50)) $((PASV_FIRST + 99)) \
  >"$FTP/zos.out" 2>&1 </dev/null &
echo $! >"$FTP/zos.pid"
for _ in $(seq 1 100); do grep -q READY "$FTP/zos.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$FTP/zos.out" || { echo "FTPS test server (z/OS-like) did not start:"; cat "$FTP/zos.out"; }
touch "$FTP/zos.log" "$FTP/vsftpd.log"

# The workbook writer of the masking tests, installed once and kept in the build tree.
FIXTURES=$(realpath -m "${PKQ_FIXTURE_DIR:-$(dirname "$0")/../build/test-fixtures}")
XP="$FIXTURES/node_modules/xlsx-populate"
if [ ! -f "$XP/package.json" ] && command -v npm >/dev/null 2>&1; then
  mkdir -p "$FIXTURES"
  npm install --prefix "$FIXTURES" --no-audit --no-fund xlsx-populate@1.21.0 >"$FIXTURES/npm-install.log" 2>&1 || \
    echo "xlsx-populate not installed (see $FIXTURES/npm-install.log): protected-workbook tests will be skipped"
fi
[ -f "$XP/package.json" ] || XP=""

cat >"$DIR/env.sh" <<ENV
export PKQ_TEST_PG_HOST=127.0.0.1 PKQ_TEST_PG_PORT=$PG_PORT PKQ_TEST_PG_DB=pkqdb PKQ_TEST_PG_USER=pkq PKQ_TEST_PG_PASSWORD=pkqpw
export PKQ_TEST_PG_SOCKDIR=$PG/sock PKQ_TEST_PG_SUPERUSER=postgres PKQ_TEST_PG_SUPERPASSWORD=superpw
export PKQ_TEST_MY_HOST=127.0.0.1 PKQ_TEST_MY_PORT=$MY_PORT PKQ_TEST_MY_DB=pkqdb PKQ_TEST_MY_USER=pkq PKQ_TEST_MY_PASSWORD=pkqpw
export PKQ_TEST_MY_SOCKET=$MY/mysqld.sock
export PKQ_TEST_XLSX_POPULATE=$XP
export PKQ_TEST_SMTP_HOST=127.0.0.1 PKQ_TEST_SMTP_PORT=$SMTP_PORT PKQ_TEST_SMTPS_PORT=$SMTPS_PORT
export PKQ_TEST_SMTP_USER=mailuser PKQ_TEST_SMTP_PASSWORD=mailpw PKQ_TEST_SMTP_CA=$SMTP/ca.pem
export PKQ_TEST_SMTP_MAILDIR=$SMTP/mail-starttls PKQ_TEST_SMTPS_MAILDIR=$SMTP/mail-smtps
export PKQ_TEST_FTPS_HOST=127.0.0.1 PKQ_TEST_FTPS_PORT=$( [ -f "$FTP/vsftpd.pid" ] && echo $FTPS_PORT )
export PKQ_TEST_FTPS_USER=$FTP_USER PKQ_TEST_FTPS_PASSWORD=$FTP_PASSWORD PKQ_TEST_FTPS_ROOT=$FTP/root
export PKQ_TEST_FTPS_LOG=$FTP/vsftpd.log PKQ_TEST_FTPS_CA=$FTP/ca.pem PKQ_TEST_FTPS_CERT=$FTP/cert.pem
export PKQ_TEST_FTPS_ZOS_PORT=$FTPS_ZOS_PORT PKQ_TEST_FTPS_ZOS_ROOT=$FTP/zos PKQ_TEST_FTPS_ZOS_LOG=$FTP/zos.log
ENV
echo "test servers up: PostgreSQL 127.0.0.1:$PG_PORT, MariaDB 127.0.0.1:$MY_PORT, SMTP 127.0.0.1:$SMTP_PORT (STARTTLS) and :$SMTPS_PORT (TLS), FTPS 127.0.0.1:$FTPS_PORT (vsftpd) and :$FTPS_ZOS_PORT (z/OS-like)"
