#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when docs/architecture.svg was not made from docs/architecture.dot as it stands.
#   check-architecture-picture.sh          check
#   check-architecture-picture.sh --write  make the picture anew
# Needs Graphviz's dot (Debian's package graphviz).
set -eu
cd "$(dirname "$0")/.."
command -v dot >/dev/null 2>&1 || { echo "check-architecture-picture: dot is missing (Debian's package graphviz)" >&2; exit 1; }
if [ "${1:-}" = --write ]; then
  dot -Tsvg docs/architecture.dot -o docs/architecture.svg
  exit 0
fi
if ! dot -Tsvg docs/architecture.dot | cmp -s - docs/architecture.svg; then
  echo "check-architecture-picture: docs/architecture.svg is not made from docs/architecture.dot;" >&2
  echo "run scripts/check-architecture-picture.sh --write" >&2
  exit 1
fi
echo "check-architecture-picture: passed"
