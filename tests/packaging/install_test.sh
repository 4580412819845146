#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the gatesvc component with DESTDIR into
# a scratch root, checks the files the package carries, the unit's settings
# and, when systemd-analyze is available, that systemd accepts the unit.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr --component gatesvc >/dev/null
for f in usr/bin/gatesvc usr/share/gatesvc/gatesvc.ini; do
  [ -e "$root/$f" ] || fail "missing $f"
done
[ -x "$root/usr/bin/gatesvc" ] || fail "usr/bin/gatesvc is not executable"
unit="$root/usr/lib/systemd/system/gatesvc.service"
[ -e "$unit" ] || fail "missing the unit"
# Nothing of techpad in the service's component.
[ ! -e "$root/usr/bin/techpad" ] || fail "techpad installed with the service"

for setting in Type=notify WatchdogSec= Restart=on-failure User=gatesvc \
    WorkingDirectory=/var/lib/gatesvc ProtectSystem=strict ReadWritePaths=/var/lib/gatesvc \
    NoNewPrivileges=yes PrivateTmp=yes ProtectHome=yes \
    "ExecStart=/usr/bin/gatesvc --headless --folder /var/lib/gatesvc"; do
  grep -qx -- "${setting}.*" "$unit" || fail "the unit lacks $setting"
done

# Every key of the default configuration is commented out: the defaults hold.
if grep -v '^\s*\(;.*\)\?$' "$root/usr/share/gatesvc/gatesvc.ini" | grep -qv '^\['; then
  fail "gatesvc.ini sets a key"
fi
"$root/usr/bin/gatesvc" --version | grep -q '^gatesvc ' || fail "the installed program does not run"

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program taken from the scratch root.
  check="$root/check/gatesvc.service"
  mkdir -p "$(dirname "$check")"
  sed "s|^ExecStart=/usr/bin/gatesvc|ExecStart=$root/usr/bin/gatesvc|" "$unit" >"$check"
  out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$check" 2>&1) ||
    fail "systemd-analyze verify: $out"
  # It reports unknown keys and bad values without failing: any line about
  # the unit's own text fails the test.
  if grep "gatesvc.service:" <<<"$out" >&2; then
    fail "systemd-analyze verify complained about the unit"
  fi
  echo "systemd-analyze verify: accepted"
else
  echo "systemd-analyze not available; unit settings checked only"
fi
echo "PASS"
