#!/usr/bin/env bash
# Starts the test servers on 127.0.0.1, runs every test through ctest, stops the servers.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}; SERVERS=${2:-$BUILD/test-servers}
SERVERS=$(realpath -m "$SERVERS")
# Fixtures made by independent tools (the workbook writer of the masking tests) live in the build tree.
export PKQ_FIXTURE_DIR=${PKQ_FIXTURE_DIR:-$(realpath -m "$BUILD")/test-fixtures}
cleanup() { "$HERE/test-servers.sh" stop "$SERVERS" || true; }
trap cleanup EXIT
"$HERE/test-servers.sh" start "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/env.sh"
export QT_QPA_PLATFORM=offscreen
# The servers and ODBC drivers are part of what the run checks: a test missing one fails.
export PKQ_TEST_REQUIRE_ALL=1
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600
