#!/usr/bin/env bash
# The Debian packages as an office machine gets them: made by scripts/package
# (a build of their own for /usr, in BUILD_DIR/package), their fields, files,
# stripping, hardening and versioned dependencies checked, lintian run on
# them when it is installed; then the command-line package alone unpacked
# with dpkg-deb -x into a scratch root (never installed into this machine)
# and run from there without loading any Qt library, and the completion of
# bash (with and without the bash-completion package), zsh and fish (when
# installed) tried from that root on file names with spaces and quotes.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
for tool in dpkg-deb dpkg-shlibdeps readelf python3; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8

# Without any identity here (a bare CI machine) the test gives one, the
# way Debian's tools take it.
if [ -z "${RC_PACKAGE_MAINTAINER:-}" ] && [ -z "${DEBEMAIL:-}" ] &&
   ! git -C "$src" config user.email >/dev/null 2>&1; then
  export DEBFULLNAME="rostercheck package test" DEBEMAIL="package-test@rostercheck.example.org"
fi
pkgdir="$build/package"
RC_NO_INSTALL_DEPS=1 BUILD_DIR="$pkgdir" "$src/scripts/package" >"$work/package.log" 2>&1 ||
  fail "scripts/package: $(cat "$work/package.log")"
arch=$(dpkg --print-architecture)
shopt -s nullglob
debs=("$pkgdir"/rostercheck_"$version"-*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] || fail "not one rostercheck package: ${debs[*]} ($(ls "$pkgdir"))"
cli=${debs[0]}
gui=
if [ -x "$pkgdir/bin/rostercheck-gui" ]; then
  debs=("$pkgdir"/rostercheck-gui_"$version"-*_"$arch".deb)
  [ ${#debs[@]} -eq 1 ] || fail "not one rostercheck-gui package: ${debs[*]}"
  gui=${debs[0]}
fi
shopt -u nullglob
field() { dpkg-deb -f "$1" "$2"; }
full=$(field "$cli" Version)
[[ $full == "$version"-* ]] || fail "Version $full is not $version-<revision>"

# -- fields
for deb in "$cli" ${gui:+"$gui"}; do
  maint=$(field "$deb" Maintainer)
  [[ $maint =~ ^[^\<\>]+\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\.[^@\<\>\ ]+\>$ ]] || fail "Maintainer: $maint"
  [[ $maint != *@localhost* ]] || fail "Maintainer: $maint"
  [ "$(field "$deb" Version)" = "$full" ] || fail "$deb: Version"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture"
done
[ "$(field "$cli" Package)" = rostercheck ] || fail "Package: $(field "$cli" Package)"
[ "$(field "$cli" Recommends)" = bash-completion ] || fail "Recommends: $(field "$cli" Recommends)"
cli_depends=$(field "$cli" Depends)
[[ $cli_depends != *qt* && $cli_depends != *fonts* ]] || fail "the command line depends on Qt: $cli_depends"
# The report writer's library, loaded only when a report is written.
[[ $cli_depends == *libxlsxwriter* ]] || fail "the command line does not depend on the report writer: $cli_depends"
if [ -n "$gui" ]; then
  [ "$(field "$gui" Package)" = rostercheck-gui ] || fail "Package: $(field "$gui" Package)"
  [ "$(field "$gui" Recommends)" = fonts-noto-cjk ] || fail "Recommends: $(field "$gui" Recommends)"
  gui_depends=$(field "$gui" Depends)
  for p in "rostercheck (= $full)" qt6-qpa-plugins qt6-translations-l10n; do
    grep -Fq -- "$p" <<<"$gui_depends" || fail "rostercheck-gui Depends lacks $p: $gui_depends"
  done
fi

# -- files
croot="$work/cli" groot="$work/gui"
dpkg-deb -x "$cli" "$croot"
doc=usr/share/doc/rostercheck
want=(usr/bin/rostercheck usr/share/rostercheck/Config.ini usr/share/man/man1/rostercheck.1.gz
      usr/share/bash-completion/completions/rostercheck usr/share/zsh/vendor-completions/_rostercheck
      usr/share/fish/vendor_completions.d/rostercheck.fish
      $doc/README.md $doc/docs/config.md $doc/docs/messages.md $doc/docs/json.md
      $doc/changelog.gz $doc/changelog.Debian.gz $doc/copyright)
for f in "${want[@]}"; do [ -f "$croot/$f" ] || fail "rostercheck lacks $f"; done
[ ! -e "$croot/usr/bin/rostercheck-gui" ] && [ ! -e "$croot/usr/share/applications" ] ||
  fail "the window is in the command-line package"
bins=("$croot/usr/bin/rostercheck")
if [ -n "$gui" ]; then
  dpkg-deb -x "$gui" "$groot"
  gdoc=usr/share/doc/rostercheck-gui
  for f in usr/bin/rostercheck-gui usr/share/applications/rostercheck.desktop \
           usr/share/icons/hicolor/scalable/apps/rostercheck.svg usr/share/man/man1/rostercheck-gui.1.gz \
           $gdoc/copyright $gdoc/changelog.Debian.gz; do
    [ -f "$groot/$f" ] || fail "rostercheck-gui lacks $f"
  done
  [ ! -e "$groot/usr/bin/rostercheck" ] || fail "rostercheck-gui holds the command line"
  cmp -s "$croot/$doc/copyright" "$groot/$gdoc/copyright" || fail "the copyright files differ"
  bins+=("$groot/usr/bin/rostercheck-gui")
fi
# The copyright file is machine-readable and names the licences.
copyright="$croot/$doc/copyright"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright: $(head -n 1 "$copyright")"
for s in "Upstream-Name: rostercheck" "Files: *" "License: Expat" "Zlib" "LGPL-3+" "GCC Runtime Library Exception" \
         "libqt6widgets6"; do
  grep -Fq -- "$s" "$copyright" || fail "copyright lacks $s"
done
# The changelogs: the Debian one for this version, by the maintainer.
dch=$(zcat "$croot/$doc/changelog.Debian.gz")
[ "$(head -n 1 <<<"$dch")" = "rostercheck ($full) unstable; urgency=medium" ] || fail "changelog.Debian: $dch"
grep -Fq -- " -- $(field "$cli" Maintainer)  " <<<"$dch" || fail "changelog.Debian trailer: $dch"
[ "$(zcat "$croot/$doc/changelog.gz" | head -n 1)" = "rostercheck $version" ] || fail "upstream changelog"

# -- the programs: stripped, hardened, their libraries in Depends with the
# least versions their symbols need.
for b in "${bins[@]}"; do
  n=${b##*/}
  if readelf -S "$b" | grep -Eq '\.(debug_info|symtab|comment)\b'; then fail "$n is not stripped"; fi
  readelf -h "$b" | grep -q 'Type: *DYN' || fail "$n is not PIE"
  readelf -lW "$b" | grep -q GNU_RELRO || fail "$n: no RELRO"
  readelf -dW "$b" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$n: not bound at start (-z now)"
  syms=$(readelf --dyn-syms -W "$b")
  grep -q '__stack_chk_fail' <<<"$syms" || fail "$n: no stack protector"
  grep -Eq '__[a-z0-9_]+_chk@' <<<"$syms" || fail "$n: no fortified functions"
  deb=$cli depends=$cli_depends
  [ "$n" = rostercheck ] || { deb=$gui depends=$gui_depends; }
  # Each library it needs comes from a package it depends on.
  # The cache listed once: an awk that stops at its first match would end
  # a pipe from ldconfig early, and pipefail would then end the test unsaid.
  cache=$(ldconfig -p)
  for soname in $(readelf -dW "$b" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v s="$soname" '$1 == s && /x86-64|'"$arch"'/ {print $NF; exit}' <<<"$cache")
    [ -n "$path" ] || path=$(awk -v s="$soname" '$1 == s {print $NF; exit}' <<<"$cache")
    owner=
    for cand in "$path" "$(realpath "$path")" "${path/#\/lib\//\/usr\/lib\/}" "${path/#\/usr\/lib\//\/lib\/}"; do
      owner=$(dpkg -S "$cand" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || fail "no package holds $soname ($path)"
    sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -Fxq -- "$owner" ||
      fail "$n needs $soname ($owner), Depends: $depends"
  done
  # The C library at least at the newest symbol version the program uses.
  need=$(readelf -VW "$b" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  have=$(grep -o 'libc6 (>= [^)]*)' <<<"$depends" | sed 's/libc6 (>= \(.*\))/\1/')
  [ -n "$have" ] && dpkg --compare-versions "$have" ge "$need" ||
    fail "$n uses GLIBC_$need, Depends: $depends"
done
readelf -dW "$croot/usr/bin/rostercheck" | grep -q 'NEEDED.*libQt' && fail "the command line links Qt"

# -- pointers to the documentation name installed files
rc=$croot/usr/bin/rostercheck
[ "$("$rc" --version)" = "rostercheck $version" ] || fail "--version: $("$rc" --version)"
texts="$work/texts"
{
  "$rc" --help
  LANG=zh_CN.UTF-8 LC_ALL= "$rc" --help
  zcat "$croot/usr/share/man/man1/rostercheck.1.gz"
  cat "$croot/usr/share/rostercheck/Config.ini"
  [ -z "$gui" ] || zcat "$groot/usr/share/man/man1/rostercheck-gui.1.gz"
} >"$texts"
grep -q "rostercheck $version" <<<"$(zcat "$croot/usr/share/man/man1/rostercheck.1.gz")" || fail "manual page version"
pointers=$(grep -o '[^ ]*docs/[a-z]*\.md' "$texts" | sort -u)
[ -n "$pointers" ] || fail "no pointer to the documentation"
while read -r p; do
  [[ $p == /usr/share/doc/rostercheck/docs/* ]] || fail "a pointer to $p, not to the installed path"
  [ -f "$croot$p" ] || fail "$p is not in the package"
done <<<"$pointers"

# -- the window answers --help and --version without a display
if [ -n "$gui" ]; then
  g=$groot/usr/bin/rostercheck-gui
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$g" --version) || fail "rostercheck-gui --version"
  [ "$out" = "rostercheck-gui $version" ] || fail "rostercheck-gui --version: $out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$g" --help) || fail "rostercheck-gui --help"
  [[ $out == "usage: rostercheck-gui [--] [FILE...]"* ]] || fail "rostercheck-gui --help: $out"
  man=$(zcat "$groot/usr/share/man/man1/rostercheck-gui.1.gz")
  for s in '.B \-\-' '.I FILE' '\-\-help' '\-\-version' "rostercheck $version"; do
    grep -Fq -- "$s" <<<"$man" || fail "rostercheck-gui manual page lacks $s"
  done
fi

# -- lintian: no error and no warning (the info tags are reported)
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 -I "$cli" ${gui:+"$gui"} >"$work/lintian" 2>"$work/lintian.err" || true
  if grep -Eq '^[EW]: ' "$work/lintian"; then fail "lintian: $(cat "$work/lintian")"; fi
  grep -q '^I: ' "$work/lintian" && echo "lintian info tags:" && grep '^I: ' "$work/lintian"
  # The one tag the packages override: they are not uploaded to Debian, so
  # no bug asks for them.
  lintian --show-overrides --tag-display-limit 0 "$cli" ${gui:+"$gui"} 2>/dev/null | grep '^O: ' |
    grep -v ': initial-upload-closes-no-bugs ' && fail "lintian: a tag overridden beyond the initial upload"
  grep -Eqv '^(running with root privileges is not recommended!)?$' "$work/lintian.err" &&
    fail "lintian: $(cat "$work/lintian.err")"
else
  echo "no lintian: not run"
fi

# -- a first run as a new user of the command-line package alone: the
# settings are made from the packaged default, the example is checked with
# its columns and row limit, and no Qt library is loaded.
home="$work/home"
mkdir -p "$home"
set +e
out=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
      "$rc" check "$src/examples/花名册-开发区.xls" 2>"$work/err")
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status: $(cat "$work/err")"
[ "$(head -n 1 <<<"$out")" = "$src/examples/花名册-开发区.xls" ] || fail "output: $out"
grep -q $'^3\t林二\t320102198808080082\t\\*12812345678\\*$' <<<"$out" || fail "output: $out"
[ "$(tail -n 1 <<<"$out")" = "发现错误！请改正后重新校验。" ] || fail "output: $out"
grep -q "$croot/usr/share/rostercheck/Config.ini" "$work/err" || fail "stderr: $(cat "$work/err")"
[ -f "$home/.config/rostercheck/Config.ini" ] || fail "no user settings made"
[ "$(stat -c %a "$home/.config/rostercheck/Config.ini")" = 600 ] || fail "user settings mode"
ls "$work"/ld.* >/dev/null 2>&1 || fail "no loader trace"
grep -h 'file=' "$work"/ld.* | grep -q 'libc\.so' || fail "loader trace: $(cat "$work"/ld.*)"
if grep -h 'file=' "$work"/ld.* | grep -qi 'qt'; then fail "Qt loaded: $(grep -h 'file=' "$work"/ld.*)"; fi

# -- completion, from the scratch root, on names with spaces, quotes,
# brackets and Chinese letters; each shell types into a pseudo-terminal
# and the command (a shell function here) shows the words it got.
names="$work/names"
mkdir -p "$names/子 目录"
touch "$names/花名册 (1).xlsx" "$names/花名册 (1).txt" "$names/it's here.XLS" "$names/a\"b.xlsm" \
      "$names/子 目录/x y.xls" "$names/-dash.xls" "$names/st*r [1].xlsx" "$names/k=v 1.xlsx"
type_in() { (cd "$names" && timeout 120 python3 "$src/tests/package/type_in_shell.py" 30 -- "$@") || echo "(the shell did not finish)"; }
# What is typed (\t for TAB) and the words the command gets, | after each.
typed=('rostercheck ch\t 花\t'
       'rostercheck check it\t'
       'rostercheck check a\t'
       'rostercheck check "子\tx\t'
       'rostercheck check st\t'
       'rostercheck dump -- -\t'
       'rostercheck check k=\t'
       'rostercheck check --col\t al\t 子\ 目\tx\t')
expected='check|花名册 (1).xlsx|
check|it'"'"'s here.XLS|
check|a"b.xlsm|
check|子 目录/x y.xls|
check|st*r [1].xlsx|
dump|--|-dash.xls|
check|k=v 1.xlsx|
check|--color|always|子 目录/x y.xls|'
show='rostercheck() { printf %s "<<""<"; printf "%s|" "$@"; printf "%s\n" ">"">>"; }'
bashrc="$work/bashrc"
run_bash() {  # $1: setup line
  got=$( { echo "$1"; echo "$show"; printf '%s\n' "${typed[@]}"; } |
         type_in env -i HOME="$home" TERM=xterm LC_ALL=C.UTF-8 XDG_DATA_DIRS="$croot/usr/share" \
           PATH="$croot/usr/bin:/usr/bin:/bin" bash --norc --noprofile -i)
}
# bash without bash-completion, extglob off.
run_bash "shopt -u extglob; source '$croot/usr/share/bash-completion/completions/rostercheck'"
[ "$got" = "$expected" ] || fail "bash completion (file sourced):"$'\n'"$got"$'\n'"wanted:"$'\n'"$expected"
# bash with bash-completion, which finds the file where it looks for it.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  run_bash "source /usr/share/bash-completion/bash_completion"
  [ "$got" = "$expected" ] || fail "bash completion (bash-completion):"$'\n'"$got"$'\n'"wanted:"$'\n'"$expected"
else
  echo "no bash-completion: its case not run"
fi
if command -v zsh >/dev/null; then
  got=$( { echo "fpath=('$croot/usr/share/zsh/vendor-completions' \$fpath); autoload -Uz compinit; compinit -u -D"
           echo "$show"; printf '%s\n' "${typed[@]}"; } |
         type_in env -i HOME="$home" TERM=xterm LC_ALL=C.UTF-8 PATH="$croot/usr/bin:/usr/bin:/bin" zsh -f -i)
  [ "$got" = "$expected" ] || fail "zsh completion:"$'\n'"$got"$'\n'"wanted:"$'\n'"$expected"
else
  echo "no zsh: its completion not tried"
fi
# fish: what its completion offers for a command line (it quotes on
# insertion itself); it finds the file through XDG_DATA_DIRS.
if command -v fish >/dev/null; then
  fish_cases=('rostercheck ch|check'
              'rostercheck check 花|花名册 (1).xlsx'
              "rostercheck check 'it|it's here.XLS"
              'rostercheck check 子\ |子 目录/'
              'rostercheck check 子\ 目录/|子 目录/x y.xls'
              'rostercheck check --color al|always'
              'rostercheck config --c|--config')
  for c in "${fish_cases[@]}"; do
    line=${c%%|*} want=${c#*|}
    got=$(cd "$names" && env -i HOME="$home" LC_ALL=C.UTF-8 XDG_DATA_DIRS="$croot/usr/share" \
          PATH="$croot/usr/bin:/usr/bin:/bin" fish -c 'complete -C $argv[1]' "$line" | cut -f1)
    [ "$got" = "$want" ] || fail "fish completion of [$line]: [$got], wanted [$want]"
  done
else
  echo "no fish: its completion not tried"
fi
echo "packages ok: $cli ${gui:-(no window package: Qt 6 not found)}"
