#!/usr/bin/env bash
# Starts the built application (argument: the build folder, default build/release).
# Unless SHEETFOLD_SETTINGS already names a deployment settings file (for example one whose
# APP_DOMAIN is another account service), it first starts the local development account
# service on a free loopback port with a demo account, runs the application against it, and
# stops the service when the application exits.
set -euo pipefail
bin="${1:-build/release}"
cd "$(dirname "$0")/.."
app="$bin/src/app/sheetfold"
server="$bin/tools/dev_server/sheetfold-dev-server"

if [ -n "${SHEETFOLD_SETTINGS:-}" ]; then
    exec "$app"
fi

# The service's data stays with the build, so the demo user keeps its id and the next start
# signs in automatically with the token saved by this one.
db="$bin/dev_service.sqlite"
demo_email="demo@sheetfold.test"
demo_password="$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
"$server" --db "$db" add-user "$demo_email" "$demo_password" >/dev/null

run_dir="$(mktemp -d)"
log="$run_dir/dev_service.log"
# The update bucket the service serves under /update/: put an installer and its .sha256 in
# $bin/update_bucket/Ubuntu/ and announce it with
#   sheetfold-dev-server --db "$db" set-latest-version N [--mandatory]
bucket="$bin/update_bucket"
mkdir -p "$bucket/Ubuntu"
SHEETFOLD_UPDATE_BUCKET="$bucket" "$server" --port 0 --db "$db" >"$log" 2>&1 &
server_pid=$!
app_pid=""
stop_service() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
    fi
    kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$run_dir"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

port=""
for _ in $(seq 1 200); do
    port="$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)"
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The development account service did not start:" >&2
    cat "$log" >&2
    exit 1
fi

settings="$run_dir/sheetfold.ini"
printf '[General]\nAPP_DOMAIN=http://127.0.0.1:%s\nUPDATE_BASE_URL=http://127.0.0.1:%s/update/\n' "$port" "$port" >"$settings"
cat <<INFO
Development account service: http://127.0.0.1:$port (stops when Sheetfold exits)
  Demo account:  $demo_email
  Password:      $demo_password
INFO

# In the background, so that a signal to this script stops the application and the service at once.
SHEETFOLD_SETTINGS="$settings" "$app" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
