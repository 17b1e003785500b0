#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, as a user would meet it:
# lintian finds no errors; the unpacked programs run from where the package puts them
# (version, a combine of the test fixture, the application up to its login window); the
# menu entry and the AppStream metainfo validate.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build/package/sheetfold_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "check_package: expected one package in build/package/ (run scripts/package.sh)" >&2
    exit 1
fi
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }

step "lintian $deb"
# Tags kept as warnings are listed in README.md (Install the package). --fail-on error: any
# error fails the check.
lintian --fail-on error --tag-display-limit 0 --display-info "$deb"

step "dpkg -x"
dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"
for f in bin/sheetfold bin/sheetfold-cli bin/sheetfold-dev-server \
    share/applications/app.sheetfold.Sheetfold.desktop share/metainfo/app.sheetfold.Sheetfold.metainfo.xml \
    share/icons/hicolor/scalable/apps/sheetfold.svg \
    share/man/man1/sheetfold.1.gz share/man/man1/sheetfold-cli.1.gz share/man/man1/sheetfold-dev-server.1.gz \
    share/doc/sheetfold/copyright share/doc/sheetfold/changelog.gz; do
    [ -f "$usr/$f" ] || { echo "missing from the package: /usr/$f" >&2; exit 1; }
done
for size in 16 22 24 32 48 64 128 256 512; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/sheetfold.png"
    [ -f "$png" ] || { echo "missing icon: $png" >&2; exit 1; }
done

step "versions"
for program in sheetfold sheetfold-cli sheetfold-dev-server; do
    out="$("$usr/bin/$program" --version)"
    [ "$out" = "$program $version" ] || { echo "$program --version printed '$out', not '$program $version'" >&2; exit 1; }
    echo "$out"
done

step "combine tests/data/workflow with the unpacked sheetfold-cli"
# The fixture holds a file that cannot be read: the rest is combined only when that is allowed.
"$usr/bin/sheetfold-cli" combine --folder tests/data/workflow --common-word Region \
    --header-start 2 --header-end 3 --anchor-row 2 --output "$work/out.csv" --type csv --quiet --allow-partial
tr -d '\r' <"$work/out.csv" >"$work/out.txt" # the CSV writer ends its lines with CR LF
[ "$(head -n 1 "$work/out.txt")" = "File,Sheet,Row,Table,Region|Region,Sales|Q1,Sales|Q2,Sales|Note" ] ||
    { echo "unexpected header:" >&2; head -n 1 "$work/out.txt" >&2; exit 1; }
# The folder's listing order decides the file order: compare the rows as a set.
diff <(tail -n +2 "$work/out.txt" | sort) - <<'ROWS'
east.csv,east,4,1,North,10,20,ok
east.csv,east,5,1,South,30,40,
west.csv,west,4,1,West,5,7,
west.csv,west,8,2,Coast,1,2,
ROWS

step "desktop-file-validate and appstreamcli validate"
desktop-file-validate "$usr/share/applications/app.sheetfold.Sheetfold.desktop"
appstreamcli validate --no-net --strict "$usr/share/metainfo/app.sheetfold.Sheetfold.metainfo.xml"

step "the unpacked application up to its login window (offscreen, unreachable service)"
# A fresh home and a service address on a loopback port where nothing listens; in Chinese,
# so the compiled-in catalogue is found too. SHEETFOLD_QUIT_WHEN_SHOWN makes the application
# quit once the login window is on screen, printing one line about it.
mkdir -p "$work/home"
printf '[General]\nAPP_DOMAIN=http://127.0.0.1:9\n' >"$work/sheetfold.ini"
status=0
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_NUMERIC -u LC_MESSAGES -u LANGUAGE \
    HOME="$work/home" SHEETFOLD_SETTINGS="$work/sheetfold.ini" SHEETFOLD_QUIT_WHEN_SHOWN=1 \
    QT_QPA_PLATFORM=offscreen LANG=zh_CN.UTF-8 timeout 120 "$usr/bin/sheetfold")" || status=$?
echo "$out"
expected="login window shown: Sheetfold v$version (language zh)"
if [ "$status" -ne 0 ] || ! printf '%s\n' "$out" | grep -qFx "$expected"; then
    echo "the application did not show its login window (status $status; expected '$expected')" >&2
    exit 1
fi
echo "package checked: $deb"
