#!/usr/bin/env bash
# Installs what is missing, builds fennrake and runs it with the given arguments
# (none: the web UI, whose address it prints, opened in the browser).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install.sh"
"$root/scripts/build.sh" release fennrake >&2
exec "$root/build/src/fennrake" "$@"
