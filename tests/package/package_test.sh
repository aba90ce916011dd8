#!/usr/bin/env bash
# The Debian package as an office machine gets it: made by CPack from this
# build, unpacked with dpkg-deb -x into a temporary folder (never installed
# into this machine), and the command line run from there on an example
# workbook, its settings made from the packaged default on first use.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
arch=$(dpkg --print-architecture)
deb="$work/out/rostercheck_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

# The fields a machine installs it by.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n zlib1g libdeflate0 libnettle8; do
  grep -Eq "(^|, )$p(,| |$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = fonts-noto-cjk ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Package)" = rostercheck ] || fail "Package"

root="$work/root"
dpkg-deb -x "$deb" "$root"
want=(usr/bin/rostercheck usr/share/rostercheck/Config.ini usr/share/man/man1/rostercheck.1.gz
      usr/share/bash-completion/completions/rostercheck)
if [ -f "$build/bin/rostercheck-gui" ]; then
  want+=(usr/bin/rostercheck-gui usr/share/applications/rostercheck.desktop
         usr/share/icons/hicolor/scalable/apps/rostercheck.svg)
fi
for f in "${want[@]}"; do [ -f "$root/$f" ] || fail "the package lacks $f"; done
for b in "$root"/usr/bin/*; do
  if readelf -S "$b" | grep -q '\.debug_info'; then fail "$b is not stripped"; fi
done
zcat "$root/usr/share/man/man1/rostercheck.1.gz" | grep -q "rostercheck $version" || fail "man page version"

# A first run as a new user: the settings file is made from the packaged
# default, and the example is checked with its columns and row limit.
home="$work/home"
mkdir -p "$home"
set +e
out=$(cd "$work" && env -u XDG_CONFIG_HOME HOME="$home" LC_ALL=C.UTF-8 "$root/usr/bin/rostercheck" check \
      "$src/examples/花名册-开发区.xls" 2>"$work/err")
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status: $(cat "$work/err")"
[ "$(head -n 1 <<<"$out")" = "$src/examples/花名册-开发区.xls" ] || fail "output: $out"
grep -q $'^3\t林二\t320102198808080082\t\\*12812345678\\*$' <<<"$out" || fail "output: $out"
[ "$(tail -n 1 <<<"$out")" = "发现错误！请改正后重新校验。" ] || fail "output: $out"
grep -q "$root/usr/share/rostercheck/Config.ini" "$work/err" || fail "stderr: $(cat "$work/err")"
[ -f "$home/.config/rostercheck/Config.ini" ] || fail "no user settings made"
[ "$(stat -c %a "$home/.config/rostercheck/Config.ini")" = 600 ] || fail "user settings mode"
# The completion loads and offers the commands.
words=$(bash -c "source '$root/usr/share/bash-completion/completions/rostercheck'; COMP_WORDS=(rostercheck ch); COMP_CWORD=1; _rostercheck; echo \${COMPREPLY[*]}")
[ "$words" = check ] || fail "completion gave: $words"
echo "package ok: $deb"
