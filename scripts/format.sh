#!/usr/bin/env bash
# Formats every C++ source and header as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i
