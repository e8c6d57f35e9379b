#!/bin/sh
# Builds the static export of the web interface (web/out) and embeds it.
# Build folders of one source tree share that export folder, so building it
# and reading it happen under one lock.
#
#   export_and_embed.sh WEB_DIR EMBED_TOOL OUT_DIR
set -eu
web=$1
tool=$2
out=$3
if [ ! -x "$web/node_modules/.bin/next" ]; then
  echo "the web interface's packages are not installed: run scripts/setup first" >&2
  exit 1
fi
mkdir -p "$out"
exec 9>"$web/node_modules/.ostrel-export.lock"
flock 9
log="$out/web-build.log"
if ! (cd "$web" && NEXT_TELEMETRY_DISABLED=1 npm run --silent build) >"$log" 2>&1; then
  cat "$log" >&2
  echo "the web interface could not be built" >&2
  exit 1
fi
"$tool" "$web/out" "$out"
