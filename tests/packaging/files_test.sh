#!/usr/bin/env bash
# The files the package installs, read by the tools that will read them on a user's machine:
# the manual pages, the desktop entries, the icons, the AppStream metainfo, the Debian
# changelog; and the versions they name agree with each other.
#
#   files_test.sh SOURCE_DIR [QUORVANE]
#
# With QUORVANE, a built quorvane, every command and option its --help names must be in
# quorvane.1. A check whose tool is missing is skipped; then the test ends with status 77
# (skipped) unless another check failed.
set -u

source_dir=$(cd "${1:?usage: files_test.sh SOURCE_DIR [QUORVANE]}" && pwd)
quorvane=${2:-}
packaging=$source_dir/packaging
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
passes=0
missing=()
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    passes=$((passes + 1))
}
have() {
    if command -v "$1" >/dev/null 2>&1; then
        return 0
    fi
    [[ " ${missing[*]} " == *" $1 "* ]] || missing+=("$1")
    return 1
}

# The release the changelog starts with; every other version must be this one.
release=$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - .*/\1/p' "$source_dir/CHANGELOG.md" | head -n1)
if [[ -z $release ]]; then
    fail "CHANGELOG.md names no release"
fi

# Manual pages.
for page in "$packaging"/man/*.1; do
    name=$(basename "$page" .1)
    if ! head -n1 "$page" | grep -q "^\.TH ${name^^} 1 [0-9-]* \"Quorvane $release\" \"User Commands\"$"; then
        fail "$name.1: its .TH line does not name $name, section 1 and Quorvane $release"
    else
        pass
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
        if ! grep -q "^\.SH \"\?$section\"\?$" "$page"; then
            fail "$name.1 has no $section section"
        fi
    done
    if have groff; then
        warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
        if [[ -n $warnings ]]; then
            fail "$name.1: groff warns: $warnings"
        else
            pass
        fi
    fi
    if have man; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        if [[ -n $warnings ]]; then
            fail "$name.1: man warns: $warnings"
        else
            pass
        fi
    fi
    if have lexgrog; then
        if ! lexgrog "$page" | grep -q ": \"$name - "; then
            fail "$name.1: lexgrog reads no whatis line for $name: $(lexgrog "$page" 2>&1)"
        else
            pass
        fi
    fi
done

if [[ -n $quorvane ]]; then
    page=$packaging/man/quorvane.1
    mapfile -t commands < <("$quorvane" --help 2>&1 | sed -n 's/^  quorvane \([a-z][a-z-]*\).*/\1/p')
    ((${#commands[@]} > 0)) || fail "$quorvane --help lists no command"
    for command in "${commands[@]}"; do
        if ! grep -q "^\.BI\? $command\( \|$\)" "$page"; then
            fail "quorvane.1 does not document the command $command"
            continue
        fi
        # Long options anywhere in the help, short ones in its usage line; a short one must
        # stand alone in the page, not as the start of a long one.
        for option in $(
            "$quorvane" "$command" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u
            "$quorvane" "$command" --help 2>&1 | head -n1 | grep -oE -- '(^|[^-a-z])-[a-z]([^a-z]|$)' |
                grep -oE -- '-[a-z]'
        ); do
            if ! grep -qE -- "${option//-/\\\\-}([^a-z-]|\$)" "$page"; then
                fail "quorvane.1 does not document $option of $command"
            else
                pass
            fi
        done
    done
fi

# Desktop entries: valid, with an icon of the package. QuorvaneTest reads no file; Solodoc is
# given the chosen files after "--", so that no name is read as an option, and offers itself
# for plain text.
for entry in "$packaging"/applications/*.desktop; do
    name=$(basename "$entry" .desktop)
    if have desktop-file-validate; then
        complaints=$(desktop-file-validate "$entry" 2>&1 | grep -v ': hint: ')
        if [[ -n $complaints ]]; then
            fail "$name.desktop: $complaints"
        else
            pass
        fi
    fi
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    expected=$name
    [[ $name == Solodoc ]] && expected="Solodoc -- %F"
    if [[ $exec_line != "$expected" ]]; then
        fail "$name.desktop: Exec is \"$exec_line\", not \"$expected\""
    else
        pass
    fi
    if [[ $name == Solodoc ]] && ! grep -qx 'MimeType=text/plain;' "$entry"; then
        fail "Solodoc.desktop does not offer itself for text/plain"
    fi
    icon=$(sed -n 's/^Icon=//p' "$entry")
    if [[ ! -f $packaging/icons/$icon.svg ]]; then
        fail "$name.desktop: its icon $icon has no packaging/icons/$icon.svg"
    else
        pass
    fi
done

# Icons: well-formed SVG on a 48 by 48 canvas, drawn without embedded pictures, and
# renderable.
for icon in "$packaging"/icons/*.svg; do
    name=$(basename "$icon")
    if have xmllint; then
        if ! xmllint --noout "$icon" 2>"$scratch/err"; then
            fail "$name is not well-formed: $(cat "$scratch/err")"
        elif [[ $(xmllint --xpath 'string(/*[local-name()="svg"]/@viewBox)' "$icon") != "0 0 48 48" ]]; then
            fail "$name: the viewBox is not 0 0 48 48"
        elif [[ $(xmllint --xpath 'count(//*[local-name()="image" or local-name()="text"])' "$icon") != 0 ]]; then
            fail "$name embeds a picture or text, which does not scale or needs a font"
        else
            pass
        fi
    fi
    if have rsvg-convert; then
        if ! rsvg-convert -w 256 -h 256 "$icon" -o "$scratch/icon.png" 2>"$scratch/err"; then
            fail "$name does not render: $(cat "$scratch/err")"
        else
            pass
        fi
    fi
done

# AppStream metainfo: valid, one for each desktop entry, which it names as its launchable.
for entry in "$packaging"/applications/*.desktop; do
    name=$(basename "$entry" .desktop)
    metainfo=$packaging/metainfo/$name.metainfo.xml
    if [[ ! -f $metainfo ]]; then
        fail "$name.desktop has no packaging/metainfo/$name.metainfo.xml"
        continue
    fi
    if have xmllint; then
        launchable=$(xmllint --xpath 'string(//launchable[@type="desktop-id"])' "$metainfo" 2>&1)
        if [[ $launchable != "$name.desktop" ]]; then
            fail "$name.metainfo.xml launches \"$launchable\", not $name.desktop"
        else
            pass
        fi
        newest=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo" 2>&1)
        if [[ $newest != "$release" ]]; then
            fail "$name.metainfo.xml: its newest release is \"$newest\", not $release"
        else
            pass
        fi
    fi
    if have appstreamcli; then
        if ! appstreamcli validate --no-net "$metainfo" >"$scratch/err" 2>&1; then
            fail "$name.metainfo.xml: $(cat "$scratch/err")"
        else
            pass
        fi
    fi
done

# The Debian changelog names the same release.
if have dpkg-parsechangelog; then
    version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version 2>"$scratch/err")
    if [[ $version != "$release" ]]; then
        fail "debian/changelog: version \"$version\", not $release: $(cat "$scratch/err")"
    else
        pass
    fi
fi

echo "$passes passed, $failures failed"
if ((failures > 0)); then
    exit 1
fi
if ((${#missing[@]} > 0)); then
    echo "skipped: the checks that need ${missing[*]}"
    exit 77
fi
exit 0
