#!/usr/bin/env bash
# Runs the bundled demo (examples/): the main window when a display is there, else a batch run.
set -euo pipefail
BUILD=${1:-build}
echo "demo not bundled yet"
