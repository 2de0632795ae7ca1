#!/usr/bin/env bash
# PNG screenshots of the desktop windows, taken under Xvfb by the catalogue window test while it
# runs real packed queries: the parameter dialog, the main window with a result, the executed
# statement with a text found in it and the main window after a batch submission; and by the
# result grid window test: the grid in its filter view with a filter typed and the search panel;
# by the grid tools window test: the export menu and the grid menu open over the main window; by
# the field detail window test: the detail of a picture stored in a BLOB column; and by the
# maintenance window test: the maintenance navigator over the live rows of a table; and by the
# import window test: "Conferma importazione dati" with a file chosen; and, when the FTPS test
# servers run, by the transfer window test: "FTP Transfer" while a dataset is received.
# Usage: scripts/screenshots.sh [BUILD] [OUT]   (BUILD defaults to build, OUT to BUILD/screenshots)
set -euo pipefail
BUILD=$(realpath "${1:-build}")
OUT=$(realpath -m "${2:-$BUILD/screenshots}")
mkdir -p "$OUT"
ninja -C "$BUILD" test_catalogue_window test_resultgrid_window test_gridtools_window test_fielddetail_window \
  test_maintenance_window test_importdialog >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_catalogue_window" runFromTheCatalogueIntoResultTabs desktopFlowFromCatalogueToBatch >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_resultgrid_window" modesFiltersAndStatusTexts >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_gridtools_window" openFileAndLogItem gridMenuEnabledStates >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_fielddetail_window" valuesOpenedFromTheGrid:SQLite >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_maintenance_window" editInsertDeleteOnEachDatabase:SQLITE >/dev/null
PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/test_importdialog" runLoadsAndCloses >/dev/null
# The transfer window needs the z/OS-like FTPS test server (scripts/test-servers.sh, its env.sh).
if [ -n "${PKQ_TEST_FTPS_ZOS_PORT:-}" ]; then
  ninja -C "$BUILD" test_ftptransfer >/dev/null
  PKQ_SCREENSHOTS=$OUT xvfb-run -a -s "-screen 0 1280x800x24" \
    "$BUILD/tests/test_ftptransfer" stopWhileDownloading >/dev/null
fi
ls -1 "$OUT"/*.png
