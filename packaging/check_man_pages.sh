#!/bin/sh
# Checks that every long option a program's --help names is described in its manual page.
# Usage: check_man_pages.sh MAN_DIR SHEETFOLD SHEETFOLD_CLI SHEETFOLD_DEV_SERVER
set -eu
man_dir="$1"
app="$2"
cli="$3"
server="$4"
status=0

# check PAGE HELP_TEXT: every --option in the text must appear in the page (as \-\-option).
check() {
    page="$man_dir/$1.1"
    for option in $(printf '%s\n' "$2" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        case "$option" in
            --help-all) continue ;; # Qt's own, described by Qt
        esac
        escaped="$(printf '%s' "$option" | sed 's/-/\\\\-/g')"
        if ! grep -q -- "$escaped" "$page"; then
            echo "$1.1 does not describe $option" >&2
            status=1
        fi
    done
}

check sheetfold "$("$app" --help)"
cli_help="$("$cli" --help)"
for command in $(printf '%s\n' "$cli_help" | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p'); do
    cli_help="$cli_help
$("$cli" "$command" --help 2>&1 || true)"
done
check sheetfold-cli "$cli_help"
check sheetfold-dev-server "$("$server" --help)"
exit "$status"
