#!/usr/bin/env bash
# The log readers' tests of logs and folders that cannot be opened, run as
# root without the right to change user (as in a container that dropped
# those capabilities): every case that needs no other user passes, and each
# one that does is skipped with its reason.
set -uo pipefail
bin=${ZUV_BIN_DIR:?ZUV_BIN_DIR names the built programs}

if [ "$(id -u)" != 0 ]; then
    echo "not root: no right to drop"
    exit 77
fi
drop() { setpriv --inh-caps=-setuid,-setgid --bounding-set=-setuid,-setgid "$@"; }
if ! drop true 2>/dev/null; then
    echo "setpriv cannot drop capabilities here"
    exit 77
fi

failed=0
for program in zuvpdu zuvlfa; do
    out=$(drop "$bin/${program}_test" --gtest_filter='Cases/*Unopenable*:Cases/*UnreachableFolder*' 2>&1)
    rc=$?
    # The cases run that need another user, the permission ones, are the
    # ones skipped, each with its reason; the rest passed.
    needing=$(sed -n 's/^\[ RUN      \] \(Cases\/.*permission\)$/\1/p' <<<"$out")
    skipped=$(sed -n 's/^\[  SKIPPED \] \(Cases\/[^ ]*\)$/\1/p' <<<"$out")
    reasons=$(grep -c '^the user cannot be changed: ' <<<"$out")
    if [ "$rc" -ne 0 ] || [ -z "$needing" ] || [ "$skipped" != "$needing" ] ||
        [ "$reasons" -ne "$(wc -l <<<"$needing")" ]; then
        echo "FAIL: ${program}_test without the right to change user (exit $rc)"
        printf '%s\n' "$out"
        failed=1
    else
        echo "ok ${program}_test: the permission cases skipped with their reason, the others passed"
    fi
done
exit "$failed"
