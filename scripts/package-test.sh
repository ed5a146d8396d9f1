#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, in a copy of the tree so that
# nothing is written beside it; checks them with lintian, which must report no error and no
# warning; installs them with apt-get; uses them as an unprivileged user with an empty home
# (the console's controls listed and sent a text, the module registered, a pkg-config program
# and a find_package program built against the development package and run against each
# other); purges them and checks that nothing of them is left. Needs root or sudo.
#   scripts/package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=(libquorvane-runtime1 libquorvane1 libquorvane-qt1 libquorvane-dev quorvane
          quorvane-control solodoc quorvane-test)

work=$(mktemp -d /tmp/quorvane-package.XXXXXX)
chmod 755 "$work"
user=quorvane-ci-$$
xvfb_pid=
user_made=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$user_made" ]; then
    "${as_root[@]}" pkill -u "$user" 2>/dev/null || true
    "${as_root[@]}" userdel "$user" 2>/dev/null || true
  fi
  "${as_root[@]}" rm -rf "$work"
}
trap cleanup EXIT

# The tree as it stands, uncommitted changes included, without build folders.
source=$work/quorvane-$version
mkdir "$source"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$source"
else
  tar --exclude='./build' --exclude='./build-*' -cf - . | tar -xf - -C "$source"
fi
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage failed; the log's end is above"
fi
changes=$work/quorvane_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
[ -f "$changes" ] || fail "dpkg-buildpackage made no $changes"
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$work/${package}_${version}_"*.deb 2>/dev/null) || fail "no package $package was made"
  debs+=("$deb")
done
echo "package: built ${packages[*]}"

# Errors and warnings fail; of the informational tags, those that say the libraries have no
# symbols files or were linked without the hardening flags fail too.
lintian -EvIL +pedantic --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
if grep -E '^I: .*(no-symbols-control-file|hardening-no-)' "$work/lintian.log" >&2; then
  fail "lintian: a library without symbols, or a binary without hardening"
fi
echo "package: lintian reports no error or warning"

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
[ "$(/usr/bin/quorvane --version)" = "quorvane $version" ] || fail "quorvane --version is not $version"
[ "$(dpkg-query -S /usr/share/quorvane/registry/records)" = \
  "quorvane-control: /usr/share/quorvane/registry/records" ] ||
  fail "the system store's records are not quorvane-control's"
grep -q "module=../../../lib/.*/quorvane/QuorvaneCTL.ocx" /usr/share/quorvane/registry/records ||
  fail "the system store does not name the installed module relative to itself"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net /usr/share/metainfo/Solodoc.metainfo.xml \
    /usr/share/metainfo/QuorvaneTest.metainfo.xml >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "the installed AppStream metainfo is not valid"; }
fi
echo "package: installed; quorvane --version says $version"

# An unprivileged user with an empty home of its own and nothing of ours in its environment.
"${as_root[@]}" useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
user_made=yes
"${as_root[@]}" install -d -o "$user" -m 700 "$work/home" "$work/runtime"
"${as_root[@]}" install -d -o "$user" -m 755 "$work/user"
as_user=("${as_root[@]}" runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$work/home"
         XDG_RUNTIME_DIR="$work/runtime")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"
"${as_user[@]}" DISPLAY="$display" QuorvaneTest >"$work/user/console.log" 2>&1 &
listed=
for _ in $(seq 100); do
  listed=$("${as_user[@]}" DISPLAY="$display" quorvane list 2>&1 || true)
  grep -q "^Quorvane1	.*program:QuorvaneTest" <<<"$listed" && break
  sleep 0.2
done
if ! grep -q "^Quorvane1	.*program:QuorvaneTest" <<<"$listed" || ! grep -q "^Quorvane2	" <<<"$listed"; then
  fail "the console's controls are not listed: $listed $(cat "$work/user/console.log")"
fi
"${as_user[@]}" DISPLAY="$display" quorvane send --to Quorvane1 "from the package" ||
  fail "a text to the console was not delivered"
"${as_user[@]}" quorvane-demo >"$work/user/demo.log" || fail "quorvane-demo failed: $(cat "$work/user/demo.log")"
[ -z "$("${as_root[@]}" ls -A "$work/home")" ] || fail "the programs wrote into the empty home"
echo "package: as $user with an empty home, the console's controls are listed and take a text"
"${as_root[@]}" pkill -u "$user" QuorvaneTest || true

# The installed module registers in a store of the user's choosing.
module=$(ls /usr/lib/*/quorvane/QuorvaneCTL.ocx)
"${as_user[@]}" QUORVANE_REGISTRY_DIR="$work/user/store" quorvane register "$module" >/dev/null ||
  fail "quorvane register $module failed"
grep -q "^progid	QuorvaneCTL.Quorvane	" "$work/user/store/records" ||
  fail "registering the installed module wrote no ProgID: $(cat "$work/user/store/records")"
echo "package: the installed module registers"

# Programs of one's own against the development package alone: the examples it ships, one
# built with pkg-config, the others with find_package(Quorvane); then run against each other.
examples=/usr/share/doc/libquorvane-dev/examples
if [ ! -f "$examples/plain/sender.cpp" ] || [ ! -f /usr/share/doc/libquorvane-dev/html/index.html ]; then
  fail "the development package has no examples or API reference"
fi
# shellcheck disable=SC2016
"${as_user[@]}" sh -c 'c++ -std=c++17 -Wall -Wextra -Werror "$1/plain/sender.cpp" -o "$2/pkgconfig-sender" \
    $(pkg-config --cflags --libs quorvane)' sh "$examples" "$work/user" >"$work/user/pkgconfig.log" 2>&1 ||
  fail "a pkg-config program does not build: $(cat "$work/user/pkgconfig.log")"
for example in plain editor; do
  # shellcheck disable=SC2016
  "${as_user[@]}" sh -c 'cmake -S "$1" -B "$2" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" && cmake --build "$2"' \
    sh "$examples/$example" "$work/user/$example" >"$work/user/$example.log" 2>&1 ||
    fail "examples/$example does not build with find_package: $(tail -n 20 "$work/user/$example.log")"
done
"${as_user[@]}" DISPLAY="$display" "$work/user/plain/quorvane-listener" Inbox >"$work/user/listened" 2>&1 &
listening=$!
for _ in $(seq 100); do grep -q "^listening as Inbox" "$work/user/listened" && break; sleep 0.1; done
"${as_user[@]}" DISPLAY="$display" "$work/user/pkgconfig-sender" Inbox "built with pkg-config" quit \
  >"$work/user/sent" 2>&1 ||
  fail "the pkg-config sender did not deliver: $(cat "$work/user/sent" "$work/user/listened")"
wait "$listening" || fail "the find_package listener failed: $(cat "$work/user/listened")"
grep -q "^message: built with pkg-config$" "$work/user/listened" ||
  fail "the listener printed: $(cat "$work/user/listened")"
echo "package: a pkg-config sender and a find_package listener built on the installed -dev talk"

files=$(dpkg-query -L "${packages[@]}" | grep -v '^/\.$' | sort -u)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed ||
    fail "$package is still installed"
done
left=$(while read -r file; do
  if [ -e "$file" ] && [ ! -d "$file" ]; then echo "$file"; fi
done <<<"$files")
[ -z "$left" ] || fail "purging left: $left"
for folder in /usr/share/quorvane /usr/share/doc/libquorvane-dev /usr/include/quorvane; do
  [ ! -e "$folder" ] || fail "purging left $folder"
done
echo "package: purged; nothing of them is left"
