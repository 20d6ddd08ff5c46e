#!/usr/bin/env bash
# The agent's command server under wrk, idle and with a busy main thread; the agent at rest after a minute.
#   bench/agent_command_server.sh <builddir>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec python3 "$here/agent_command_server.py" "${1:-build}/tervio-desktop"
