#!/usr/bin/env bash
# Holds scripts/install-deps.sh to what the build and the scripts use, on this machine's
# installed packages and, for those the lists name that it has not installed, their .debs
# (so the verdict is the same whichever groups this machine has installed):
#   1. every package of the build part is used by the main job's build: a header its
#      objects include, a library or program its configure found (a metapackage such as
#      g++ counts through the package it depends on);
#   2. every package the main job's build uses comes with the build part (itself or as a
#      dependency) or with Debian's base system (priority required or important), so the
#      main job looks for nothing only the test part installs; a package the build part
#      unpacks where it is not installed (Debian's JUCE) brings its own files, not its
#      dependencies;
#   3. every package a script of the test side uses (the programs its files run, the
#      absolute paths they name, the LV2 plug-ins they host by URI, and for those that
#      build the test tree its headers and configure's finds) comes with the groups that
#      script installs, or with the base system; the main job's own scripts likewise with
#      the build part. A program is met by any package that installs one of its name
#      where the shell looks (or that Debian's alternatives may link there); one that no
#      package installed or named in the lists has fails.
#
#   check-package-lists.sh SOURCE_DIR TEST_TREE [FILES_DIR]
# TEST_TREE is a built Release tree with the tests and benchmarks (scripts/common.sh's).
# FILES_DIR, a copy of SOURCE_DIR's scripts/, tests/ and bench/ (by default SOURCE_DIR
# itself), is where the lists and the scripts are read: the check's own test changes
# them there, on the same build.
# The programs a script runs are found as bash finds them in its text and looked up among
# dpkg's packages, not on this machine's PATH: a program of the same name that something
# else installed, or a word that only names one, changes nothing.
set -euo pipefail
src="$(cd "$1" && pwd)"
tree="$(cd "$2" && pwd)"
files="$(cd "${3:-$1}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package lists: $*" >&2; failures=$((failures + 1)); }

list() { bash "$files/scripts/install-deps.sh" --list "$@"; }
bash "$files/scripts/install-deps.sh" --unpacked >"$work/unpacked"
mapfile -t groups < <(bash "$files/scripts/install-deps.sh" --groups)

# --- what dpkg knows: who owns a file, who depends on whom, what the base system is ---
# owners FILE... -> "package<TAB>file" for each file a package owns, from dpkg's file
# lists read once (a file under /usr may be registered without it, merged /usr; a link is
# also looked up where it leads, through the alternatives)
for f in /var/lib/dpkg/info/*.list; do printf '%s\n' "$f"; done \
  | xargs awk 'FNR == 1 { pkg = FILENAME; sub(/.*\//, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*/, "", pkg) }
               { print $0 "\t" pkg }' >"$work/owned"
owners() {
  local f
  for f in "$@"; do
    printf '%s\t%s\n' "$f" "$f"
    if [[ "$f" == /usr/* ]]; then printf '%s\t%s\n' "${f#/usr}" "$f"; fi
    if [[ -L "$f" ]]; then printf '%s\t%s\n' "$(realpath -e "$f" 2>/dev/null)" "$f"; fi
  done | awk -F'\t' 'FILENAME == "-" { asked[$1] = asked[$1] "\t" $2; next }
                     $1 in asked { n = split(asked[$1], as, "\t"); for (i = 2; i <= n; i++) print $2 "\t" as[i] }' \
    - "$work/owned" | sort -u
}
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Priority}\t${Essential}\t${Provides}\t${Depends}, ${Pre-Depends}\n' \
  | awk -F'\t' -v OFS='\t' '$1 ~ /^.i/ { $1 = ""; sub(/^\t/, ""); print }' >"$work/installed"
: >"$work/fetched-alternatives"
: >"$work/fetched-files"
mkdir -p "$work/fetched-root"

# --- the packages the lists name that this machine has not installed ----------------
# The verdict must not depend on which groups this machine happens to have installed: a
# package the lists name (or one it would pull in) that is not installed is read from its
# .deb instead, as apt would install it: its relations join dpkg's table, its files the
# owners' list, the alternatives its postinst registers the alternatives' list, and its
# LV2 descriptions a folder of their own. apt's simulated install says which packages
# those are; their .debs come from apt's cache or through `apt-get download` (checked
# against the archive's signed index, no privileges needed) and are kept in the tree.
# PACKAGE_LISTS_AS_IF_ABSENT names installed packages to treat the same way, as on a
# machine that never installed them (the check's own test uses it).
read -r -a as_if_absent <<<"${PACKAGE_LISTS_AS_IF_ABSENT:-}"
if ((${#as_if_absent[@]})); then
  printf '%s\n' "${as_if_absent[@]}" >"$work/absent"
  awk -F'\t' 'FILENAME == ARGV[1] { gone[$1] = 1; next } !($1 in gone)' "$work/absent" "$work/installed" >"$work/kept"
  mv "$work/kept" "$work/installed"
  awk -F'\t' -v gone_files="$work/absent-files" 'FILENAME == ARGV[1] { gone[$1] = 1; next }
    $2 in gone { print $1 >gone_files; next } { print }' "$work/absent" "$work/owned" >"$work/kept"
  mv "$work/kept" "$work/owned"
fi
touch "$work/absent-files"
fetch_absent() {
  local debs="$tree/package-lists-debs" as_root=() named=() versions=() pv p deb missing=()
  if [ "$(id -u)" -eq 0 ]; then as_root=(-o APT::Sandbox::User=root); fi
  # deb_of PACKAGE=VERSION -> its .deb, from the tree's folder or apt's cache, if either has it
  deb_of() {
    local p="${1%%=*}" v="${1#*=}"
    ls "$debs/${p}_${v/:/%3a}"_*.deb /var/cache/apt/archives/"${p}_${v/:/%3a}"_*.deb 2>/dev/null | head -1 || true
  }
  mapfile -t named < <(for g in "${groups[@]}"; do list "$g"; done | sort -u | grep -vxF -f "$work/unpacked")
  # The simulation lists what is not installed; the packages treated as absent are taken
  # at their installed versions.
  mapfile -t versions < <(
    { apt-get install -s -qq --no-install-recommends "${named[@]}" 2>"$work/apt.log" | awk '/^Inst / && $3 !~ /^\[/ { print $2 "=" substr($3, 2) }'
      if ((${#as_if_absent[@]})); then dpkg-query -W -f='${Package}=${Version}\n' "${as_if_absent[@]}"; fi
    } | sort -u)
  if grep -q '^E: ' "$work/apt.log"; then
    fail "apt cannot say what installing the lists' packages would add: $(grep '^E: ' "$work/apt.log" | head -3 | tr '\n' ' ')"
    return
  fi
  ((${#versions[@]})) || return 0
  mkdir -p "$debs"
  for pv in "${versions[@]}"; do
    [[ -n "$(deb_of "$pv")" ]] || missing+=("$pv")
  done
  if ((${#missing[@]})) && ! (cd "$debs" && apt-get download -qq "${as_root[@]}" "${missing[@]}" >"$work/download.log" 2>&1); then
    fail "could not fetch ${missing[*]} through apt, to read what they install: $(tail -3 "$work/download.log" | tr '\n' ' ')"
    return
  fi
  for pv in "${versions[@]}"; do
    p="${pv%%=*}" deb="$(deb_of "$pv")"
    [[ -n "$deb" ]] || { fail "apt fetched no .deb of $pv"; continue; }
    dpkg-deb -f "$deb" Package Priority Essential Provides Depends Pre-Depends | perl -e '
      my %f; my $k; while (<>) { if (/^(\S+): ?(.*)/) { $k = $1; $f{$k} = $2 } elsif (/^ (.*)/) { $f{$k} .= " $1" } }
      print join("\t", map { $_ // "" } @f{qw(Package Priority Essential Provides)}),
        "\t", ($f{Depends} // ""), ", ", ($f{"Pre-Depends"} // ""), "\n"' >>"$work/installed"
    # its files and links; not its folders, which a file's path names but it does not own alone
    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' \
      | awk -v p="$p" '{ print $0 "\t" p }' | tee -a "$work/owned" | cut -f1 >>"$work/fetched-files"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/fetched-root" --wildcards '*.ttl' 2>/dev/null || true
    # update-alternatives --install LINK NAME PATH PRIORITY [--slave LINK NAME PATH]...
    { dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst 2>/dev/null || true; } | perl -0ne '
      s/\\\n/ /g;
      while (/update-alternatives\s+--install\s+(\S+)\s+\S+\s+(\S+)\s+\S+((?:\s+--slave\s+\S+\s+\S+\s+\S+)*)/g) {
        print "$1\t$2\n"; my $slaves = $3;
        while ($slaves =~ /--slave\s+(\S+)\s+\S+\s+(\S+)/g) { print "$1\t$2\n" } }' >>"$work/fetched-alternatives"
  done
}
fetch_absent
awk -F'\t' '$2 == "required" || $2 == "important" || $3 == "yes" { print $1 }' "$work/installed" | sort -u >"$work/base"
# closure PACKAGE... -> the packages and, recursively, the installed packages they
# depend on (through virtual packages too)
closure() {
  printf '%s\n' "$@" | awk -F'\t' '
    FILENAME == ARGV[1] {
      installed[$1] = 1
      n = split($4, prov, /, */)
      for (i = 1; i <= n; i++) { p = prov[i]; sub(/ .*/, "", p); if (p != "") providers[p] = providers[p] " " $1 }
      deps[$1] = $5
      next
    }
    { queue[++tail] = $1 }
    END {
      for (head = 1; head <= tail; head++) {
        pkg = queue[head]; sub(/:.*/, "", pkg)
        if (pkg in seen) continue
        seen[pkg] = 1; print pkg
        n = split(deps[pkg], alts, /, */)
        for (i = 1; i <= n; i++) {
          m = split(alts[i], choice, / *\| */)
          for (j = 1; j <= m; j++) {
            d = choice[j]; sub(/^ +/, "", d); sub(/[ (].*/, "", d); sub(/:.*/, "", d)
            if (d == "") continue
            if (d in installed) queue[++tail] = d
            k = split(providers[d], by, " ")
            for (l = 1; l <= k; l++) queue[++tail] = by[l]
          }
        }
      }
    }' "$work/installed" - | sort -u
}
# part_closure GROUP... -> what those groups bring on a fresh machine: the closure of what
# they install, and the files of what they unpack
part_closure() {
  list "$@" >"$work/part"
  { closure $(grep -vxF -f "$work/unpacked" "$work/part")
    if grep -qxF -f "$work/unpacked" "$work/part"; then cat "$work/unpacked"; fi; } | sort -u
}
direct_deps() {
  awk -F'\t' -v p="$1" '$1 == p { print $5 }' "$work/installed" | tr ',|' '\n\n' \
    | sed -E 's/^ +//; s/[ (:].*//' | grep -v '^$' || true
}

# --- the main job's build ----------------------------------------------------------
main="$work/main"
# shellcheck source=/dev/null
source "$src/scripts/common.sh"
cmake -S "$src" -B "$main" -G Ninja "${MORVANE_MAIN_JOB_SETTINGS[@]}" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; echo "package lists: the main job's tree does not configure" >&2; exit 1; }
# Its objects are the test tree's objects of the same names (the same targets, built the
# same way); their headers are in the test tree's dependency log.
ninja -C "$main" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p' | sort -u >"$work/main-objects"
[[ -s "$work/main-objects" ]] || { echo "package lists: the main job's tree has no objects" >&2; exit 1; }
xargs -a "$work/main-objects" ninja -C "$tree" -t deps >"$work/main-deps"
grep -q '#deps' "$work/main-deps" || { echo "package lists: $tree has no dependency log for them (not built?)" >&2; exit 1; }
grep -q 'deps not found' "$work/main-deps" && fail "some of the main job's objects are not built in $tree: $(grep 'deps not found' "$work/main-deps" | head -3 | tr '\n' ' ')"
# A file of a package read from its .deb counts as if it were installed.
existing_files() {
  local known f
  awk 'FILENAME == ARGV[1] { fetched[$0] = 1; next } { print ($0 in fetched ? "fetched" : "here") "\t" $0 }' \
    "$work/fetched-files" - | while IFS=$'\t' read -r known f; do
    if [[ $known == fetched || -f "$f" ]]; then echo "$f"; fi
  done
}
# evidence FILE_OF_PATHS -> "package<TAB>file"
evidence() { mapfile -t paths < <(grep -oE '(^| |=|;)/(usr|bin|sbin|lib)[^ ;"]*' "$1" | sed -E 's/^[ =;]//' \
  | xargs -r realpath -ms 2>/dev/null | sort -u | existing_files)
  owners "${paths[@]}"; }
# JUCE's CMake package looks up the web view's and curl's libraries at every configure
# (the JUCE_BROWSER_LINUX_DEPS and JUCE_CURL_LINUX_DEPS entries); a target links them only
# if it asks for them, and none does (JUCE_WEB_BROWSER=0, JUCE_USE_CURL=0), so what those
# look-ups find is not used. That no target links them is checked here.
juce_probes_off="JUCE_(BROWSER|CURL)_LINUX_DEPS"
juce_links_off="webkit2gtk|libgtk-3|libcurl|pkgconfig_JUCE_(BROWSER|CURL)|-l(curl|webkit2gtk|gtk-3)"
cache_entries() { grep -v '^#\|^//' "$1" | grep -vE "$juce_probes_off" || true; }
for t in "$main" "$tree"; do
  if grep -E '^ *LINK_LIBRARIES = ' "$t/build.ninja" | grep -qE "$juce_links_off"; then
    fail "a target of $t links JUCE's web view or curl libraries, which the lists leave out"
  fi
done
cache_entries "$main/CMakeCache.txt" >"$work/main-cache"
{ awk '/^ / { print $1 }' "$work/main-deps"; cat "$work/main-cache"; } >"$work/main-paths"
evidence "$work/main-paths" | sort -u >"$work/main-used"
# What the build part unpacks where it is not installed (Debian's JUCE, in build/deps/juce,
# install-deps.sh's folder) has no files in dpkg's lists: it is used when the build uses
# a file from that folder.
if awk '/^ / { print $1 }' "$work/main-deps" | (cd "$tree" && xargs -r realpath -ms) \
  | grep -F "$src/build/deps/juce/" >/dev/null; then
  awk '{ print $1 "\t(unpacked in build/deps/juce)" }' "$work/unpacked" >>"$work/main-used"
fi
cut -f1 "$work/main-used" | sort -u >"$work/main-used-packages"

list build >"$work/build-part"
part_closure build >"$work/build-closure"
for g in "${groups[@]}"; do [[ $g == build ]] || list "$g"; done | sort -u >"$work/test-part"

# 1. each build package is used
while IFS= read -r p; do
  grep -qxF "$p" "$work/main-used-packages" && continue
  used_through=""
  for d in $(direct_deps "$p"); do
    if grep -qxF "$d" "$work/main-used-packages"; then used_through="$d"; fi
  done
  [[ -n "$used_through" ]] && continue
  fail "build part: $p is not used by the main job's build (no header, library or program of it)"
done <"$work/build-part"

# 2. what the main build uses comes with the build part or the base system
while IFS= read -r p; do
  grep -qxF "$p" "$work/build-closure" && continue
  grep -qxF "$p" "$work/base" && continue
  example="$(awk -F'\t' -v p="$p" '$1 == p { print $2; exit }' "$work/main-used")"
  if grep -qxF "$p" "$work/test-part"; then
    fail "the main job's build uses $p ($example), which only the test part installs"
  else
    fail "the main job's build uses $p ($example), which the build part does not bring"
  fi
done <"$work/main-used-packages"

# 3. each script's uses come with its groups
# The programs a script runs are the words bash would look up as commands
# (commands-run.pl says which), not every word of its text: an argument such as the
# module name in `pkg-config --modversion rubberband` runs nothing, whatever this machine
# has called rubberband. A name is then looked up among the packages, not on this PATH:
# the packages that install it in /usr/bin, /bin, /usr/sbin or /sbin, or any of the
# programs that Debian's alternatives may link there under that name (awk is mawk's or
# gawk's). The use is covered when one of those comes with the script's groups, so what
# else this machine has installed changes nothing.
bin_dirs=(/usr/bin /bin /usr/sbin /sbin)
# alternatives: "LINK<TAB>TARGET" for each program the alternatives can link at LINK
for a in /var/lib/dpkg/alternatives/*; do update-alternatives --query "${a##*/}" 2>/dev/null; echo; done \
  | awk -F': ' '/^Name: / { alt = 0; delete slave; next }
                /^Link: / { link = $2; next }
                /^Alternative: / { alt = 1; print link "\t" $2; next }
                /^ / { split(substr($0, 2), f, " "); if (alt) { if (f[1] in slave) print slave[f[1]] "\t" f[2] } else slave[f[1]] = f[2] }' \
  | awk -F'\t' 'FILENAME == ARGV[1] { gone[$1] = 1; next } !($2 in gone)' "$work/absent-files" - \
  | cat - "$work/fetched-alternatives" >"$work/alternatives"
mapfile -t builtins < <(compgen -b -k)
# uses FILE... -> "package<TAB>what" for the programs its files run, the absolute paths
# they name and the LV2 plug-ins they host by URI; a use that more than one package can
# meet has a line for each, and "-" for a program no installed package has
uses() {
  local f
  local shell=()
  : >"$work/runs"
  : >"$work/paths"
  for f in "$@"; do
    case "$f" in
      *.cpp | *.h)
        # a program a child process starts, its arguments in a StringArray
        { grep -noE 'start *\( *(juce::)?StringArray *\{ *"[A-Za-z0-9][A-Za-z0-9_.+-]*"' "$f" || true; } \
          | sed -E "s|^([0-9]+):.*\"(.*)\"\$|\\2\t$f:\\1|" >>"$work/runs"
        { grep -oE '"https?://[^"]+"' "$f" || true; } | tr -d '"' | sort -u | while IFS= read -r uri; do
          { grep -rlF --include='*.ttl' "<$uri>" /usr/lib/lv2 "$work/fetched-root/usr/lib/lv2" 2>/dev/null || true; } \
            | sed "s|^$work/fetched-root/|/|" | head -1
        done >>"$work/paths"
        ;;
      # Lua's and gnuplot's ways to run a program: os.execute, io.popen, system and "< ..."
      *.lua | *.gp)
        { grep -noE '(os\.execute|io\.popen|system) *\( *["'"'"'][A-Za-z0-9][A-Za-z0-9_.+-]*|["'"'"']< *[A-Za-z0-9][A-Za-z0-9_.+-]*' "$f" || true; } \
          | sed -E "s|^([0-9]+):.*[\"'<( ]([A-Za-z0-9][A-Za-z0-9_.+-]*)\$|\\2\t$f:\\1|" >>"$work/runs"
        ;;
      *) shell+=("$f") ;;
    esac
    grep -oE '/usr/[A-Za-z0-9_./+-]+' "$f" >>"$work/paths" || true
  done
  if ((${#shell[@]})); then perl "$here/commands-run.pl" "${shell[@]}" >>"$work/runs"; fi
  # the shell's own commands are not programs
  awk -F'\t' 'FILENAME == ARGV[1] { builtin[$1] = 1; next } !($1 in builtin) && !seen[$1]++' \
    <(printf '%s\n' "${builtins[@]}") "$work/runs" >"$work/programs"
  # each name in the places a program is looked up, and where alternatives can lead from there
  awk -F'\t' -v dirs="${bin_dirs[*]}" 'BEGIN { nd = split(dirs, d, " ") }
    { for (i = 1; i <= nd; i++) print $1 "\t" d[i] "/" $1 }' "$work/programs" >"$work/places"
  awk -F'\t' 'FILENAME == ARGV[1] { to[$1] = to[$1] "\t" $2; next }
    { print; n = split(to[$2], t, "\t"); for (i = 2; i <= n; i++) print $1 "\t" t[i] }' \
    "$work/alternatives" "$work/places" >"$work/candidates"
  # the packages that own one of those paths (dpkg may list a /usr file without /usr)
  awk -F'\t' 'FILENAME == ARGV[1] { path = $2; sub(/^\/usr\//, "/", path); want[$2] = want[$2] " " $1; want[path] = want[path] " " $1; next }
    FILENAME == ARGV[2] { if ($1 in want) { n = split(want[$1], names, " "); for (i = 1; i <= n; i++) by[names[i]] = by[names[i]] " " $2 } ; next }
    { n = split(by[$1], ps, " "); if (n == 0) print "-\t" $1 ", run at " $2
      for (i = 1; i <= n; i++) print ps[i] "\t" $1 ", run at " $2 }' \
    "$work/candidates" "$work/owned" "$work/programs"
  mapfile -t files < <(sort -u "$work/paths" | existing_files)
  owners "${files[@]}"
}
test_tree_used() {
  if [[ ! -f "$work/test-tree-used" ]]; then
    { ninja -C "$tree" -t deps | awk '/^ / { print $1 }'; cache_entries "$tree/CMakeCache.txt"; } >"$work/test-tree-paths"
    evidence "$work/test-tree-paths" | sort -u >"$work/test-tree-used"
  fi
  cat "$work/test-tree-used"
}
# check SCRIPT "GROUPS" BUILDS_TEST_TREE FILE...
check() {
  local script="$1" script_groups="$2" builds_tree="$3"
  shift 3
  local allowed="$work/allowed-${script//\//_}"
  part_closure $script_groups | sort -u - "$work/base" >"$allowed"
  # A program is met when one of the packages that can bring it is allowed; a file (or a
  # plug-in's) needs each package that owns it or what it links to. One message for each
  # package (or set of them for a program) that is missing.
  {
    uses "$@"
    if [[ "$builds_tree" == yes ]]; then test_tree_used; fi
  } | sort -u | awk -F'\t' 'FILENAME == ARGV[1] { ok[$1] = 1; next }
      { key = $2 ~ /, run at / ? $2 : $1 "\t" $2 }
      !(key in seen) { seen[key] = 1; order[++n] = key; what[key] = $2 }
      $1 in ok { met[key] = 1; next }
      $1 != "-" { by[key] = by[key] (by[key] == "" ? "" : " or ") $1 }
      END { for (i = 1; i <= n; i++) { k = order[i]; if (!(k in met) && (by[k] == "" || !told[by[k]]++)) print (by[k] == "" ? "-" : by[k]) "\t" what[k] } }' \
    "$allowed" - | while IFS=$'\t' read -r p what; do
    if [[ "$p" == - ]]; then
      echo "package lists: $script runs ${what/, run at/ (at}), which no package installed or named in the lists provides" >&2
    else
      echo "package lists: $script uses $p ($what), which none of its groups ($script_groups) brings" >&2
    fi
    echo x
  done >"$work/misses"
  failures=$((failures + $(wc -l <"$work/misses")))
}
cd "$files"
check scripts/morvane.sh "build" no scripts/morvane.sh scripts/user-install.sh scripts/common.sh
check scripts/test.sh "build test-tree tests" yes scripts/test.sh scripts/check-format.sh scripts/common.sh \
  $(find tests -type f \( -name '*.sh' -o -name '*.lua' -o -name '*.cpp' -o -name '*.h' \) | sort)
check scripts/bench.sh "build test-tree bench" yes scripts/bench.sh scripts/common.sh scripts/bench-key-page.sh \
  scripts/bench-live-page.sh scripts/bench-band-page.sh scripts/bench-soak-page.sh scripts/bench-ensemble-page.sh bench/plots.gp bench/live-delay.gp \
  $(find bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
check scripts/screenshots.sh "build test-tree screenshots" yes scripts/screenshots.sh scripts/common.sh tests/e2e-standalone.sh
check scripts/soak.sh "build test-tree screenshots" yes scripts/soak.sh scripts/common.sh tests/with-display.sh
check scripts/package.sh "build package" no scripts/package.sh scripts/common.sh
check scripts/draw-architecture.sh "docs" no scripts/draw-architecture.sh scripts/common.sh

if ((failures > 0)); then
  echo "package lists: $failures problem(s); the lists are in scripts/install-deps.sh" >&2
  exit 1
fi
echo "package lists: the build part ($(wc -l <"$work/build-part") packages) is what the main job's build uses;" \
  "each script's groups bring what it uses"
