#!/usr/bin/env bash
# The Debian package: its files and fields, lintian, and an install and a
# removal in a private root (dpkg --root), with the installed program run.
#   deb.sh DEB VERSION
set -euo pipefail
deb="$1" version="$2"
[ -f "$deb" ] || { echo "no $deb: scripts/package makes it (scripts/build.d/70-package.sh)"; exit 1; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dbtool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
echo "Depends: $depends"
for package in libfbclient2 libqt6core6 libqt6widgets6 qt6-qpa-plugins libc6; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package"
done

contents="$(dpkg-deb --contents "$deb")"
while read -r mode path; do
    grep -qE "^$mode root/root .* \./$path\$" <<<"$contents" || fail "no $path ($mode root/root)"
done <<'FILES'
-rwxr-xr-x usr/bin/dbtool
-rw-r--r-- usr/share/applications/dbtool.desktop
-rw-r--r-- usr/share/icons/hicolor/32x32/apps/dbtool.png
-rw-r--r-- usr/share/man/man1/dbtool.1.gz
-rw-r--r-- usr/share/doc/dbtool/README.md
-rw-r--r-- usr/share/doc/dbtool/copyright
-rw-r--r-- usr/share/doc/dbtool/changelog.gz
FILES
outside="$(awk '{print $NF}' <<<"$contents" | grep -vE '^\./(usr(/(bin|share)(/.*)?)?/?)?$' || true)"
[ -z "$outside" ] || fail "files outside /usr/bin and /usr/share: $outside"

# lintian: every tag is shown, an error fails.
tags="$(lintian --fail-on error "$deb" 2>&1)" || fail "lintian reports errors"
echo "lintian: ${tags:-no tags}"

# Install and remove in a root of its own; its dpkg database starts empty, so
# the dependencies (present on this machine) are not looked for there.
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
pkg() {
    dpkg --root="$root" --log="$root/dpkg.log" --force-depends --force-not-root "$@" >"$root/dpkg.out" 2>&1 ||
        { cat "$root/dpkg.out"; return 1; }
}
pkg --install "$deb" || fail "dpkg --install failed"
line="$("$root/usr/bin/dbtool" --version)" || fail "the installed dbtool --version exited with $?"
echo "installed: $line"
[[ "$line" == "dbtool $version "* ]] || fail "the installed program says \"$line\""
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' dbtool)" = "install ok installed" ] ||
    fail "dpkg does not list dbtool as installed"
pkg --purge dbtool || fail "dpkg --purge failed"
left="$(cd "$root" && find usr -mindepth 1 -not -type d 2>/dev/null || true)"
[ -z "$left" ] || fail "left after the removal: $left"

[ "$failures" -eq 0 ] || exit 1
echo "all good"
