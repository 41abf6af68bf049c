#!/usr/bin/env bash
# The layering check over the real tree and over small trees that break it.
# Narrow a failure with ctest -R layering.
set -euo pipefail
check=$1
tree=$2

"$check" "$tree"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# expect_refusal NAME FILE LINE MESSAGE: a tree of one file FILE holding LINE
# must fail the check with MESSAGE among its output.
expect_refusal() {
  local dir=$work/$1
  mkdir -p "$(dirname "$dir/$2")"
  printf '%s\n' "$3" >"$dir/$2"
  if out=$("$check" "$dir" 2>&1); then
    echo "FAIL $1: the check passed"; failures=$((failures + 1))
  elif [[ "$out" != *"$4"* ]]; then
    echo "FAIL $1: expected '$4' in: $out"; failures=$((failures + 1))
  fi
}
expect_refusal upward base/views.h '#include "core/shader.h"' 'base/views.h:1: #include "core/shader.h": base/ may not include core/'
expect_refusal sideways inspect/a.cpp '#include "effect/param_setup.h"' 'inspect/ may not include effect/'
expect_refusal unknown_folder cli/a.h '#include "tests/support/x.h"' 'tests/ is not a folder of the product'
expect_refusal relative core/a.cpp '#include "../effect/param_setup.h"' 'must name its folder'
expect_refusal bare_name model/a.h '  #  include "local.h"' 'must name its folder'

ok=$work/ok
mkdir -p "$ok/core" "$ok/base"
printf '#include "base/views.h"\n#include <vector>\n#include "core/shader.h"\n' >"$ok/core/a.cpp"
"$check" "$ok" || { echo "FAIL allowed: a tree within the graph was refused"; failures=$((failures + 1)); }

exit "$failures"
