#!/usr/bin/env bash
# The Debian maintainer scripts, run as dpkg runs them (under /bin/sh, with DPKG_ROOT naming
# a scratch root) on a real module with the real quorvane: installing registers the module
# in the system store, removing takes the registration and the store away, and the error
# paths dpkg may take leave a registration exactly when the package is configured.
#
#   maintainer_scripts_test.sh QUORVANE MODULE
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
quorvane=$(realpath "${1:?usage: maintainer_scripts_test.sh QUORVANE MODULE}")
module=$(realpath "${2:?usage: maintainer_scripts_test.sh QUORVANE MODULE}")
scripts=$here/../../packaging/debian
shell=$(command -v dash || echo /bin/sh)

failures=0
passes=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    passes=$((passes + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$quorvane" >"$scratch/bin/quorvane"
chmod +x "$scratch/bin/quorvane"

root=
store=
installed=

# A fresh root with the module where the package puts it.
new_root() {
    root=$scratch/root.$1
    store=$root/usr/share/quorvane/registry
    installed=$root/usr/lib/$(uname -m)-linux-gnu/quorvane/QuorvaneCTL.ocx
    mkdir -p "$(dirname "$installed")"
    cp "$module" "$installed"
}

# Runs a maintainer script as dpkg would, with no display and root's umask as strict as it
# can be; its output goes to $scratch/out.
maintainer() {
    local script=$1
    shift
    (
        umask 077
        env -u DISPLAY PATH="$scratch/bin:$PATH" DPKG_ROOT="$root" \
            "$shell" "$scripts/$script" "$@"
    ) >"$scratch/out" 2>&1
}

expect_ok() {
    if maintainer "$@"; then
        pass
    else
        fail "$*: exit $?: $(cat "$scratch/out")"
    fi
}

expect_failure() {
    if maintainer "$@"; then
        fail "$*: succeeded"
    elif [[ ! -s $scratch/out ]]; then
        fail "$*: failed without a word"
    else
        pass
    fi
}

registered() {
    grep -q "^progid	QuorvaneCTL.Quorvane	" "$store/records" 2>/dev/null
}

expect_registered() {
    if ! registered; then
        fail "$1: QuorvaneCTL.Quorvane is not registered in $store"
    # The system store lies under the prefix, so it names the module relative to itself.
    elif ! grep -q "module=../../../lib/$(uname -m)-linux-gnu/quorvane/QuorvaneCTL.ocx" "$store/records"; then
        fail "$1: the registration does not name the installed module relative to the store"
    elif [[ $(stat -c %a "$store") != 755 || $(stat -c %a "$store/records") != 644 ]]; then
        fail "$1: the store is not readable by every user: $(ls -la "$store")"
    else
        pass
    fi
}

expect_unregistered() {
    if registered; then
        fail "$1: QuorvaneCTL.Quorvane is still registered"
    else
        pass
    fi
}

expect_gone() {
    if [[ -e $root/usr/share/quorvane ]]; then
        fail "$1: left behind: $(find "$root/usr/share/quorvane")"
    else
        pass
    fi
}

# Install, then remove and purge.
new_root install
expect_ok postinst configure
expect_registered "configure"
expect_ok postinst configure 1.1.0
expect_registered "configure again"
expect_ok prerm remove
expect_unregistered "prerm remove"
expect_ok postrm remove
expect_gone "postrm remove"
expect_ok postrm purge
expect_gone "postrm purge"

# An upgrade: the old package's prerm, then the new one's postinst.
new_root upgrade
expect_ok postinst configure
expect_ok prerm upgrade 1.1.1
expect_ok postrm upgrade 1.1.1
expect_ok postinst configure 1.1.0
expect_registered "an upgrade"

# An upgrade that fails after the old prerm: dpkg configures the old package back.
new_root abort-upgrade
expect_ok postinst configure
expect_ok prerm upgrade 1.1.1
expect_ok postrm abort-upgrade 1.1.0
expect_ok postinst abort-upgrade 1.1.1
expect_registered "abort-upgrade"

# A removal that is abandoned after the prerm.
new_root abort-remove
expect_ok postinst configure
expect_ok prerm remove
expect_ok postinst abort-remove
expect_registered "abort-remove"

# Another module's registration keeps the store; only ours goes.
new_root shared
expect_ok postinst configure
printf 'progid\tOther.Thing\tclsid={00000000-0000-0000-0000-0000000000AA}\n' >>"$store/records"
expect_ok prerm remove
expect_unregistered "a shared store"
expect_ok postrm purge
if grep -q "^progid	Other.Thing	" "$store/records" 2>/dev/null; then
    pass
else
    fail "postrm purge removed another module's registration"
fi

# A module that went missing or broke does not keep the package from being removed.
new_root missing
expect_ok postinst configure
rm "$installed"
expect_ok prerm remove
expect_ok postrm remove
new_root damaged
expect_ok postinst configure
printf 'not a module' >"$installed"
expect_ok prerm remove
expect_ok postrm remove

# A registration that fails fails the configuration, and says why.
new_root broken
printf 'not a module' >"$installed"
expect_failure postinst configure
rm "$installed"
expect_failure postinst configure
expect_failure postinst bogus
expect_failure prerm bogus
expect_failure postrm bogus

echo "$passes passed, $failures failed"
((failures == 0))
