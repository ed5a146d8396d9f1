#!/usr/bin/env bash
# Builds the Debian package from the default build, checks it with lintian, installs it with
# apt-get, uses it as an unprivileged user with an empty home (the console's controls must show
# in `quorvane list`), removes it and checks that nothing of it is left. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -f build/quorvane_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/quorvane_"$version"_*.deb)
echo "package: built $deb"
lintian --fail-on error --suppress-tags no-manual-page "$deb" || fail "lintian reports errors"
echo "package: lintian reports no errors"

work=$(mktemp -d /tmp/quorvane-package.XXXXXX)
user=quorvane-ci-$$
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  "${as_root[@]}" pkill -u "$user" 2>/dev/null || true
  "${as_root[@]}" userdel "$user" 2>/dev/null || true
  "${as_root[@]}" rm -rf "$work"
}
trap cleanup EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "$(pwd)/$deb" >/dev/null
[ "$(/usr/bin/quorvane --version)" = "quorvane $version" ] || fail "quorvane --version is not $version"
grep -q "module=../../../lib/.*/quorvane/QuorvaneCTL.ocx" /usr/share/quorvane/registry/records ||
  fail "installing registered no module in /usr/share/quorvane/registry"
echo "package: installed; quorvane --version says $version"

# An unprivileged user with an empty home of its own and nothing of ours in its environment.
"${as_root[@]}" useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
"${as_root[@]}" install -d -o "$user" -m 700 "$work/home" "$work/runtime"
as_user=("${as_root[@]}" runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$work/home"
         XDG_RUNTIME_DIR="$work/runtime")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
"${as_user[@]}" DISPLAY="$display" QuorvaneTest >"$work/console.log" 2>&1 &
listed=
for _ in $(seq 100); do
  listed=$("${as_user[@]}" DISPLAY="$display" quorvane list 2>&1 || true)
  grep -q "^Quorvane1	.*program:QuorvaneTest" <<<"$listed" && break
  sleep 0.2
done
grep -q "^Quorvane1	.*program:QuorvaneTest" <<<"$listed" && grep -q "^Quorvane2	" <<<"$listed" ||
  fail "the console's controls are not listed: $listed $(cat "$work/console.log")"
"${as_user[@]}" DISPLAY="$display" quorvane send --to Quorvane1 "from the package" ||
  fail "a text to the console was not delivered"
[ -z "$("${as_root[@]}" ls -A "$work/home")" ] || fail "the programs wrote into the empty home"
echo "package: as $user with an empty home, the console's controls are listed and take a text"
"${as_root[@]}" pkill -u "$user" QuorvaneTest || true

files=$(dpkg-query -L quorvane | grep -v '^/\.$')
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvane >/dev/null
! dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed || fail "still installed"
left=$(while read -r file; do
  if [ -e "$file" ] && [ ! -d "$file" ]; then echo "$file"; fi
done <<<"$files")
[ -z "$left" ] || fail "removal left: $left"
[ ! -e /usr/share/quorvane ] || fail "removal left /usr/share/quorvane"
echo "package: removed; nothing of it is left"
