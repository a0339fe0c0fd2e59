#!/bin/sh
# The AppStream metadata as appstream-util's strict validation sees it, but for the project's
# licence, which the project has not chosen yet.
# Usage: appstream_check.sh METAINFO_FILE
set -u
report=$(appstream-util validate-strict --nonet "$1" 2>&1)
problems=$(printf '%s\n' "$report" | grep '•' | grep -v '<project_license> is not present')
if [ -n "$problems" ]; then
  printf '%s\n' "$problems"
  exit 1
fi
echo "$1: strict but for the licence: OK"
