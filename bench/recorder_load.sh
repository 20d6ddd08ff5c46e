#!/usr/bin/env bash
# Recorder command to a ready window for three studies with 5-minute dictations, against plain downloads
# plus mpg123 decodes of the same files.
#   bench/recorder_load.sh <builddir>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec python3 "$here/recorder_load.py" "${1:-build}/tervio-desktop"
