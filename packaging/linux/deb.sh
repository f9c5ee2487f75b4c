#!/usr/bin/env bash
# The Debian package from a built Linux tree: what `cmake --install` puts
# under /usr (stripped), a man page made from --help, the changelog, and a
# control file whose dependencies dpkg-shlibdeps finds, with the Firebird
# client added (the program loads it at run time, so no link names it).
#   deb.sh BUILD_TREE OUTDIR VERSION   -> OUTDIR/dbtool_VERSION_ARCH.deb
set -euo pipefail
tree="$1" out="$2" version="$3"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arch="$(dpkg --print-architecture)"
maintainer="dbtool developers <dbtool@example.org>"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/root"

DESTDIR="$stage" cmake --install "$tree" --prefix /usr --strip >/dev/null
doc="$stage/usr/share/doc/dbtool"

mkdir -p "$stage/usr/share/man/man1"
help2man --no-info --section=1 --name="Firebird database maintenance for a POS back office" \
    --version-option=--version --help-option=--help "$stage/usr/bin/dbtool" |
    gzip -9n >"$stage/usr/share/man/man1/dbtool.1.gz"

# The date of the commit built (the same package from the same tree), else now.
when="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)"
printf 'dbtool (%s) unstable; urgency=medium\n\n  * Version %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$(LC_ALL=C date -u -R -d "@$when")" | gzip -9n >"$doc/changelog.gz"

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/dbtool"
find "$stage" -exec touch -h -d "@$when" {} +

# dpkg-shlibdeps reads the package list of a source tree: a minimal one.
mkdir -p "$work/src/debian"
printf 'Source: dbtool\n\nPackage: dbtool\nArchitecture: any\n' >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O -e"$stage/usr/bin/dbtool" 2>/dev/null)"
shlibs="${shlibs#shlibs:Depends=}"
# The client library is opened by name at run time; the window needs Qt's
# platform plugins (only recommended by Qt's own package).
depends="$shlibs, libfbclient2, qt6-qpa-plugins"

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: dbtool
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: Firebird database maintenance for a POS back office
 One window, and a command line, that back the Firebird database main.gdb
 up into its Arhiv folder, restore it, show its statistics and the server's
 properties, and stop the POS service while they work. Unattended backups
 run from the system's scheduler, each one verified by a trial restore, the
 old ones rotated away.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/dbtool_${version}_${arch}.deb" >/dev/null
echo "$out/dbtool_${version}_${arch}.deb"
