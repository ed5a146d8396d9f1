#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a program outside the tree would:
# the layout and relative run paths, the public headers with nothing but the prefix's include
# folder, the examples built with find_package(Quorvane) and with pkg-config, then run against
# each other, against `quorvane listen`, and the editor against another copy of itself, on a
# private X server.
#   install_test.sh BUILD_DIR SOURCE_DIR QUORVANE_COMMAND
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
command=$3

work=$(mktemp -d /tmp/quorvane-install.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install: $*" >&2; exit 1; }

# Waits up to 20 s for a command to succeed, trying again every 50 ms.
await() {
  for _ in $(seq 400); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}

prefix=$work/prefix
# Through DESTDIR, as packagers install: the tree must land under it and work from there.
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/quorvane >/dev/null
[ -x "$work/dest/opt/quorvane/bin/quorvane" ] || fail "a DESTDIR install put no quorvane in place"
mv "$work/dest/opt/quorvane" "$prefix"
libdir=$prefix/lib/$(gcc -dumpmachine 2>/dev/null || echo "$(uname -m)-linux-gnu")
[ -e "$libdir/libquorvane.so" ] || fail "no libquorvane.so in $libdir"
for file in bin/quorvane bin/quorvane-demo bin/Solodoc bin/QuorvaneTest \
            share/man/man1/quorvane.1.gz share/man/man1/quorvane-demo.1.gz \
            share/man/man1/Solodoc.1.gz share/man/man1/QuorvaneTest.1.gz \
            share/applications/Solodoc.desktop share/applications/QuorvaneTest.desktop \
            share/metainfo/Solodoc.metainfo.xml share/metainfo/QuorvaneTest.metainfo.xml \
            share/icons/hicolor/scalable/apps/Solodoc.svg share/icons/hicolor/scalable/apps/QuorvaneTest.svg \
            share/doc/quorvane/README.md share/doc/quorvane/protocol.md share/doc/quorvane/using.md \
            share/doc/quorvane/LICENSE share/doc/quorvane/CHANGELOG.md \
            share/doc/quorvane/examples/plain/sender.cpp share/doc/quorvane/examples/editor/main.cpp \
            share/bash-completion/completions/quorvane share/quorvane/registry/records; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
[ -e "$libdir/quorvane/QuorvaneCTL.ocx" ] || fail "missing the module in $libdir/quorvane"
[ -e "$libdir/quorvane-qt/window.so" ] || fail "missing the Qt library's window module in $libdir/quorvane-qt"
grep -q "module=../../../lib/.*/quorvane/QuorvaneCTL.ocx" "$prefix/share/quorvane/registry/records" ||
  fail "the prefix's store does not name the module relative to itself"
release=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
for program in bin/quorvane bin/quorvane-demo bin/Solodoc bin/QuorvaneTest \
               "lib/${libdir#"$prefix/lib/"}/quorvane/quorvane-module"; do
  name=${program##*/}
  case $name in
    quorvane)
      # The command carries its run time, so that starting it loads as little as it can.
      ! readelf -d "$prefix/$program" | grep -q 'NEEDED.*libquorvane' ||
        fail "quorvane loads a library of ours: $(readelf -d "$prefix/$program" | grep NEEDED)" ;;
    quorvane-module)
      readelf -d "$prefix/$program" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\.\]' ||
        fail "$name does not find the run time relative to itself" ;;
    *)
      readelf -d "$prefix/$program" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib/' ||
        fail "$name does not find the run time relative to itself" ;;
  esac
  version=$(env -u DISPLAY "$prefix/$program" --version)
  [ "$version" = "$name $release" ] || fail "$name says $version"
done
for file in include/quorvane/messenger.h include/quorvane/single_instance.h \
            include/quorvane/qt/messenger.h include/quorvane/qt/single_instance.h; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
for file in libquorvane.so libquorvane_qt.so libquorvane-runtime.so.1 cmake/Quorvane/QuorvaneConfig.cmake \
            cmake/Quorvane/QuorvaneConfigVersion.cmake pkgconfig/quorvane.pc pkgconfig/quorvane-qt.pc; do
  [ -e "$libdir/$file" ] || fail "missing $libdir/$file"
done
# Programs never link the run time by name, so it has no unversioned link to link it by.
[ ! -e "$libdir/libquorvane-runtime.so" ] || fail "the run time has a link for the linker: libquorvane-runtime.so"
for library in libquorvane.so libquorvane_qt.so; do
  readelf -d "$libdir/$library" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
    fail "$library does not find its neighbours through \$ORIGIN"
done
echo "install: layout and run paths as expected under $prefix"

# The public headers stand alone: the prefix's include folder (and Qt Core for the Qt ones).
cxx=${CXX:-c++}
qtcore_flags=$(pkg-config --cflags Qt6Core)
for header in messenger.h single_instance.h send_status.h; do
  echo "#include <quorvane/$header>" | $cxx -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include" -x c++ - || fail "<quorvane/$header> does not compile on its own"
done
for header in qt/messenger.h qt/single_instance.h; do
  echo "#include <quorvane/$header>" | $cxx -std=c++17 -fPIC -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include" $qtcore_flags -x c++ - || fail "<quorvane/$header> does not compile on its own"
done
echo "install: every public header compiles with only the prefix's include folder"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for example in plain editor; do
  cmake -S "$source/examples/$example" -B "$work/$example" "${generator[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null ||
    fail "examples/$example does not configure"
  cmake --build "$work/$example" >/dev/null || fail "examples/$example does not build"
done
# As examples/README.md says to build them with pkg-config.
mkdir -p "$work/pkgconfig"
for program in sender listener; do
  # shellcheck disable=SC2046
  $cxx -std=c++17 -Wall -Wextra -Werror "$source/examples/plain/$program.cpp" -o "$work/pkgconfig/quorvane-$program" \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quorvane) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir quorvane)" ||
    fail "examples/plain/$program.cpp does not build through pkg-config"
done
echo "install: the examples build with find_package(Quorvane) and with pkg-config"

# A private X server.
display_file=$work/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
await test -s "$display_file" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$display_file")"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The sender and the listener of both builds talk to each other.
for pair in "plain/quorvane-sender plain/quorvane-listener" \
            "pkgconfig/quorvane-sender plain/quorvane-listener" \
            "plain/quorvane-sender pkgconfig/quorvane-listener"; do
  read -r sender listener <<<"$pair"
  name="Inbox-$RANDOM"
  "$work/$listener" "$name" >"$work/listened" &
  pids+=($!)
  listening=$!
  await grep -q "^listening as $name" "$work/listened" || fail "$listener never listened"
  "$work/$sender" "$name" "hello" "Gr$(printf '\xc3\xbc')e" "quit" >"$work/sent" ||
    fail "$sender could not deliver: $(cat "$work/sent")"
  wait "$listening" || fail "$listener failed"
  expected=$(printf 'listening as %s\nmessage: hello\nmessage: Gr\xc3\xbce\nmessage: quit' "$name")
  [ "$(cat "$work/listened")" = "$expected" ] || fail "$listener printed: $(cat "$work/listened")"
done
echo "install: the installed sender and listener exchange texts"

# With the command that ships with the tree.
name="Command-$RANDOM"
"$command" listen --as "$name" --count 1 >"$work/command" &
pids+=($!)
listening=$!
await sh -c "'$work/plain/quorvane-sender' --list | grep -q '^$name	'" ||
  fail "quorvane listen never showed up"
"$work/plain/quorvane-sender" "$name" "to the command" >/dev/null || fail "the command did not take it"
wait "$listening"
[ "$(cat "$work/command")" = "MessageReceived: to the command" ] ||
  fail "quorvane listen printed: $(cat "$work/command")"
"$work/plain/quorvane-listener" "$name" >"$work/listened" &
pids+=($!)
listening=$!
await grep -q "^listening as $name" "$work/listened" || fail "the listener never listened"
"$command" send --to "$name" "from the command" || fail "the listener did not take the command's text"
"$command" send --to "$name" quit >/dev/null
wait "$listening"
grep -q '^message: from the command$' "$work/listened" || fail "the listener printed: $(cat "$work/listened")"
echo "install: the installed programs and quorvane exchange texts both ways"

# The editor hands its files to the copy that runs already.
printf 'first\n' >"$work/a.txt"
printf 'second\n' >"$work/b.txt"
"$work/editor/quorvane-editor" "$work/a.txt" 2>"$work/editor.log" &
pids+=($!)
await grep -q "opened $work/a.txt" "$work/editor.log" || fail "the editor did not open a.txt"
(cd "$work" && "$work/editor/quorvane-editor" b.txt) 2>"$work/second.log" ||
  fail "the second editor did not hand over: $(cat "$work/second.log")"
await grep -q "opened $work/b.txt" "$work/editor.log" || fail "the running editor did not open b.txt"
[ ! -s "$work/second.log" ] || fail "the second editor said: $(cat "$work/second.log")"
# Once a third file is open, the first editor has raised its window for the second: the
# installed library found its window module.
printf 'third\n' >"$work/c.txt"
"$work/editor/quorvane-editor" "$work/c.txt" 2>"$work/third.log" ||
  fail "the third editor did not hand over: $(cat "$work/third.log")"
await grep -q "opened $work/c.txt" "$work/editor.log" || fail "the running editor did not open c.txt"
! grep -q "cannot" "$work/editor.log" || fail "the running editor said: $(cat "$work/editor.log")"
echo "install: a second editor hands its file to the first, which comes to the front"

# With only the prefix and an empty home, the installed console creates its controls from the
# prefix's own store, and the installed command finds them.
mkdir "$work/home"
env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work/home" DISPLAY="$DISPLAY" \
  XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_DATA_DIRS="$prefix/share" QT_QPA_PLATFORM=xcb \
  "$prefix/bin/QuorvaneTest" >"$work/console.log" 2>&1 &
pids+=($!)
await sh -c "env -i PATH='$prefix/bin:/usr/bin:/bin' HOME='$work/home' DISPLAY='$DISPLAY' quorvane list | grep -q '^Quorvane2	.*program:QuorvaneTest'" ||
  fail "the installed console's controls are not listed: $(cat "$work/console.log")"
[ -z "$(ls -A "$work/home")" ] || fail "the programs wrote into the home: $(ls -A "$work/home")"
echo "install: with only the prefix and an empty home, the console's controls are listed"
