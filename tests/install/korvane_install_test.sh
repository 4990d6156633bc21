#!/usr/bin/env bash
# Installs a built tree into a scratch user prefix the way the README does, and checks what a
# user relies on: the systemd user units lie where the user manager looks and systemd accepts
# them, the installed korvane performs a workspace mutation through the runner service it
# starts, `service status` names that service and its log, the installation carries every file
# its programs run (nothing installed names the build tree, and with the build and source trees
# hidden, where a mount namespace of this test's own can hide them, an Xcode catalog command and
# a developer-tool task run on the installed stand-ins; without the stand-ins the Xcode commands
# are refused), a user manager (where one can be started in a namespace of this test's own)
# starts the service from the socket unit for one call, the uninstall script answers --help and
# refuses an unknown option without touching anything, and it leaves nothing of the installation
# behind, the browser manifest naming its marrowly included, while another installation's
# manifest and one written with --user-data-dir stay.
#
#   tests/install/korvane_install_test.sh BUILD_DIR      (CTest runs it on the dev tree)
set -euo pipefail
build=$(cd "$1" && pwd)
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install-XXXXXX")
cleanup() {
  if [ -n "${test_cgroup:-}" ] && [ -d "$test_cgroup" ]; then remove_test_cgroup; fi
  # A service the test started and the uninstall missed is a failure already reported; end it.
  for exe in /proc/[0-9]*/exe; do
    case $(readlink "$exe" 2>/dev/null) in "$scratch"/*) pid=${exe#/proc/}; kill -KILL "${pid%/exe}" 2>/dev/null ;; esac
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run TMPDIR=$scratch/tmp
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS KORVANE_TRUST_ANCHORS
mkdir -p "$HOME" "$TMPDIR" "$scratch/workspace"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
prefix=$HOME/.local
units=$prefix/share/systemd/user
korvane=$prefix/bin/korvane
ostrel=$prefix/lib/korvane/Korvane.app/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel

note "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }
grep -q "CMake Warning" "$scratch/install.log" && { cat "$scratch/install.log"; fail "the install warned"; }

note "the uninstall's --help, and an argument it does not take, touch nothing"
uninstall=$prefix/lib/korvane/uninstall
"$uninstall" --help >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err"; fail "uninstall --help"; }
grep -qxF "usage: $uninstall" "$scratch/out" || { cat "$scratch/out"; fail "uninstall --help shows no usage"; }
[ ! -s "$scratch/err" ] || { cat "$scratch/err"; fail "uninstall --help wrote to standard error"; }
for refused in "--frobnicate:unknown option" "--help --frobnicate:unknown option" "now:unexpected argument"; do
  words=${refused%%:*}
  status=0
  # shellcheck disable=SC2086 # the words are split on purpose
  "$uninstall" $words >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" = 64 ] || { cat "$scratch/err"; fail "uninstall $words: status $status, not 64"; }
  grep -qF "uninstall: ${refused#*:} \"${words##* }\"" "$scratch/err" || { cat "$scratch/err"; fail "uninstall $words"; }
  [ ! -s "$scratch/out" ] || fail "uninstall $words wrote to standard output"
done
[ -f "$prefix/lib/korvane/install-record.txt" ] && [ -x "$korvane" ] && [ -f "$units/korvane-ostrel.socket" ] ||
  fail "the uninstall's --help or a refused argument removed the installation"

note "the units lie where the user manager looks, and systemd accepts them"
for unit in korvane-ostrel.socket korvane-ostrel.service; do
  [ -f "$units/$unit" ] || fail "$units/$unit is missing"
done
systemd-analyze --user unit-paths | grep -qxF "$units" || fail "the user manager does not read $units"
verified=$(systemd-analyze --user verify --man=no "$units/korvane-ostrel.socket" "$units/korvane-ostrel.service" 2>&1) ||
  fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify remarks: $verified"

note "one mutation through the installed korvane"
"$korvane" storage setup >/dev/null
"$korvane" mutate create --root "$scratch/workspace" --path hello.txt --content 'hello' >"$scratch/out" ||
  { cat "$scratch/out"; fail "the mutation"; }
grep -qx "outcome: committed" "$scratch/out" || { cat "$scratch/out"; fail "not committed"; }
[ "$(cat "$scratch/workspace/hello.txt")" = hello ] || fail "the workspace does not hold the file"

note "service status names the installed service and its log"
"$korvane" service status >"$scratch/status"
grep -qx "answering: true" "$scratch/status" || { cat "$scratch/status"; fail "no service answers"; }
grep -qx "accepted: true" "$scratch/status" || { cat "$scratch/status"; fail "the service is not accepted"; }
grep -qxF "executable: $ostrel" "$scratch/status" || { cat "$scratch/status"; fail "another executable answers"; }
if [ ! -S /run/systemd/journal/stdout ]; then
  grep -qxF "log: $HOME/.local/state/korvane/ostrel.log" "$scratch/status" || { cat "$scratch/status"; fail "the log"; }
  [ -f "$HOME/.local/state/korvane/ostrel.log" ] || fail "no log file"
fi
"$korvane" service stop >"$scratch/out"
grep -qx "stopped: 1" "$scratch/out" || { cat "$scratch/out"; fail "service stop"; }

note "the browser manifests: this installation's, another installation's, one in a named profile"
# This installation's goes where korvane writes it without XDG_CONFIG_HOME; the uninstall, run
# with XDG_CONFIG_HOME naming another directory, reads both default places and removes only it.
extension=abcdefghijklmnopabcdefghijklmnop
manifest_name=com.velmora.korvane.marrowly.json
ours=$HOME/.config/chromium/NativeMessagingHosts/$manifest_name
uninstall_config=$scratch/config
others=$uninstall_config/chromium/NativeMessagingHosts/$manifest_name
profile_manifest=$scratch/profile/NativeMessagingHosts/$manifest_name
"$korvane" bridge install-chrome-host --extension-id "$extension" >"$scratch/out" ||
  { cat "$scratch/out"; fail "install-chrome-host"; }
grep -qxF "manifest: $ours" "$scratch/out" || { cat "$scratch/out"; fail "the manifest is not at $ours"; }
"$korvane" bridge install-chrome-host --extension-id "$extension" --user-data-dir "$scratch/profile" >/dev/null ||
  fail "install-chrome-host --user-data-dir"
mkdir -p "$(dirname "$others")"
sed 's|"path":"[^"]*"|"path":"/opt/another/Korvane.app/Contents/Helpers/Marrowly.app/Contents/MacOS/marrowly"|' \
  "$ours" >"$others"
grep -qF '"path":"/opt/another/' "$others" || fail "the other installation's manifest was not made"
cp "$others" "$scratch/others.expected"

note "nothing installed names the build tree"
# Debug information records where each unit was compiled, which names nothing the programs run,
# so it is left out of the search; everything else (strings, link paths, plists, units) is searched.
# A path that only passes through the build tree on its way out of it (the sanitizers' source
# locations of a header read through the precompiled header, "$build/../../Support/json/node.h")
# names a source file, not one the programs run: each path found is judged by where it leads.
build_pattern=$(printf '%s' "$build" | sed 's/[][\.*^$+?(){}|]/\\&/g')
named=""
while IFS= read -r -d '' file; do
  searched=$file
  if [ "$(head -c 4 "$file")" = $'\177ELF' ]; then
    objcopy --strip-debug "$file" "$scratch/stripped" || fail "objcopy $file"
    searched=$scratch/stripped
  fi
  while IFS= read -r path; do
    case $(realpath -ms -- "$path") in "$build"|"$build"/*) named="$named $file ($path)"; break ;; esac
  done < <(grep -aoE -- "$build_pattern[^[:space:][:cntrl:]\"'\`<>:;,()]*" "$searched" || true)
done < <(find "$prefix" -type f -print0)
rm -f "$scratch/stripped"
[ -z "$named" ] || fail "installed files name the build tree $build:$named"

note "the developer-tool stand-ins run from the installation"
tools=$prefix/lib/korvane/Xcode.app
for tool in usr/bin/xcodebuild usr/bin/xcrun Toolchains/XcodeDefault.xctoolchain/usr/bin/swift; do
  [ -f "$tools/Contents/Developer/$tool" ] && [ ! -L "$tools/Contents/Developer/$tool" ] ||
    fail "the installation lacks $tools/Contents/Developer/$tool as a regular file"
done
cp -R "$source_tree/tests/e2e/testdata/xcode_project" "$scratch/xcode"
printf 'print(1)\n' >"$scratch/xcode/main.swift"
# An Xcode catalog command, and a developer-tool task on the installed fake Xcode (whose seal the
# runner host checks before it runs any of its tools), through the installed korvane.
xcode_step() {
  "$korvane" --json runner launch --workspace "$scratch/xcode" --command xcode.list_schemes \
    --arg -project --arg Greeter.xcodeproj --arg -list >"$scratch/out" 2>&1 ||
    { cat "$scratch/out"; echo "xcode.list_schemes failed"; return 1; }
  grep -qF 'Information about project \"Greeter\"' "$scratch/out" && ! grep -qF '"errorCode"' "$scratch/out" ||
    { cat "$scratch/out"; echo "xcode.list_schemes did not list the project"; return 1; }
  "$korvane" --json runner launch --workspace "$scratch/xcode" --xcode swift --source main.swift \
    --developer-dir "$tools/Contents/Developer" >"$scratch/out" 2>&1 ||
    { cat "$scratch/out"; echo "the Swift package task failed"; return 1; }
  grep -qF 'swift.run' "$scratch/out" && ! grep -qF '"errorCode"' "$scratch/out" ||
    { cat "$scratch/out"; echo "the Swift package did not run"; return 1; }
  "$korvane" service stop >/dev/null
}
# Hidden trees: a mount namespace of this test's own with an empty directory over each, so a
# program that reached into them would find nothing there.
hide_trees_and() {
  cd "$scratch" || return 3  # a working directory inside a hidden tree would still reach into it
  mount -t tmpfs -o ro tmpfs "$build" && mount -t tmpfs -o ro tmpfs "$source_tree" || return 3
  [ ! -e "$build/CMakeCache.txt" ] || return 3
  "$@"
}
case $scratch/ in "$build"/*|"$source_tree"/*) hideable=no ;; *) hideable=yes ;; esac
if [ "$hideable" = yes ] && [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
  export -f xcode_step hide_trees_and
  export scratch korvane tools build source_tree
  status=0
  unshare --mount --propagation private bash -c 'hide_trees_and xcode_step' || status=$?
  case $status in
    0) note "the build tree $build and the source tree $source_tree were hidden" ;;
    3) fail "the build and source trees could not be hidden" ;;
    *) fail "the installed programs need something outside the installation" ;;
  esac
else
  note "SKIPPED hiding the build and source trees: no mount namespace of this test's own here"
  xcode_step || fail "the developer-tool stand-ins"
fi

note "without the stand-ins the Xcode commands are refused"
mv "$tools" "$scratch/Xcode.app.aside"
"$korvane" --json runner launch --workspace "$scratch/xcode" --command xcode.list_schemes \
  --arg -project --arg Greeter.xcodeproj --arg -list >"$scratch/out" 2>&1 && { cat "$scratch/out"; fail "it ran"; }
grep -qF '"errorCode":"executable_rejected"' "$scratch/out" || { cat "$scratch/out"; fail "not executable_rejected"; }
mv "$scratch/Xcode.app.aside" "$tools"
"$korvane" service stop >/dev/null

# The user manager: systemd runs one only on a machine it booted, so a mount namespace of ours
# gets /run/systemd/system. The manager moves every process of its cgroup root into a group of
# its own, so the namespace gets a cgroup of its own first (a child of this test's, made here and
# removed after), and a cgroup namespace rooted there with a cgroup tree mounted for it.
manager_step() {
  mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && mount -t cgroup2 none /sys/fs/cgroup || return 3
  SYSTEMD_LOG_TARGET=console /lib/systemd/systemd --user >"$scratch/manager.log" 2>&1 &
  local pid=$! waited=0
  until [ -S "$XDG_RUNTIME_DIR/systemd/private" ]; do
    kill -0 "$pid" 2>/dev/null || return 3
    waited=$((waited + 1)); [ "$waited" -lt 600 ] || return 3; sleep 0.1
  done
  # Nested in this test's user namespace, the manager cannot remount /proc read-only for the
  # service (exit 226/NAMESPACE); a drop-in of this scratch home's own lifts just those two.
  mkdir -p "$HOME/.config/systemd/user/korvane-ostrel.service.d"
  printf '[Service]\nProtectKernelTunables=no\nProtectKernelLogs=no\n' \
    >"$HOME/.config/systemd/user/korvane-ostrel.service.d/nested-namespace.conf"
  systemctl --user daemon-reload && systemctl --user enable --now korvane-ostrel.socket || return 1
  [ -S "$XDG_RUNTIME_DIR/korvane/com.velmora.korvane.ostrel.sock" ] || return 1
  "$korvane" service ping >"$scratch/out" || { cat "$scratch/out"; return 1; }
  systemctl --user is-active --quiet korvane-ostrel.service ||
    { systemctl --user status --no-pager korvane-ostrel.service; return 1; }
  # The service systemd started answers (korvane would start one itself if none did).
  "$korvane" service status >"$scratch/status"
  grep -qxF "executable: $ostrel" "$scratch/status" || { cat "$scratch/status"; return 1; }
  local main
  main=$(systemctl --user show -p MainPID --value korvane-ostrel.service)
  grep -qx "pid: $main" "$scratch/status" || { cat "$scratch/status"; echo "systemd's service: $main"; return 1; }
  # The uninstall, with the socket enabled and systemd's service running, disables and stops both.
  XDG_CONFIG_HOME=$uninstall_config "$prefix/lib/korvane/uninstall" || return 1
  if systemctl --user is-active --quiet korvane-ostrel.socket || systemctl --user is-active --quiet korvane-ostrel.service
  then echo "a unit of the installation is still active"; return 1; fi
  [ ! -e "$HOME/.config/systemd/user/sockets.target.wants/korvane-ostrel.socket" ] ||
    { echo "the socket unit is still enabled"; return 1; }
  kill "$pid"
}
cgroup_root=$(findmnt -n -t cgroup2 -o TARGET 2>/dev/null | head -n 1 || true)
own_cgroup=$(sed -n 's/^0:://p' /proc/self/cgroup)
test_cgroup=$cgroup_root${own_cgroup%/}/korvane-install-test-$$
remove_test_cgroup() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    find "$test_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
    [ -d "$test_cgroup" ] || return 0
    sleep 0.2  # the kernel frees a group once its last process is reaped
  done
  echo "the test's cgroup $test_cgroup could not be removed" >&2
}
if [ ! -x /lib/systemd/systemd ]; then
  note "SKIPPED the user manager step: /lib/systemd/systemd is not installed"
elif [ -z "$cgroup_root" ] || ! mkdir "$test_cgroup" 2>/dev/null; then
  note "SKIPPED the user manager step: no cgroup of this test's own can be made (the cgroup tree is not writable here)"
elif ! unshare --user --map-root-user --mount --cgroup --pid --fork true 2>/dev/null; then
  rmdir "$test_cgroup"
  note "SKIPPED the user manager step: this machine allows no user namespaces"
else
  export -f manager_step
  export scratch prefix korvane ostrel uninstall_config
  cp "$prefix/lib/korvane/install-record.txt" "$scratch/record"
  status=0
  (echo "$BASHPID" >"$test_cgroup/cgroup.procs" &&
   exec unshare --user --map-root-user --mount --propagation private --cgroup --pid --fork --mount-proc --kill-child \
     bash -c manager_step) || status=$?
  remove_test_cgroup
  case $status in
    0) note "the socket unit started the service for one call; the uninstall disabled and stopped the units"
       uninstalled=yes ;;
    3) note "SKIPPED the user manager step: no user manager starts here ($(tail -n 1 "$scratch/manager.log" 2>/dev/null))" ;;
    *) tail -n 20 "$scratch/manager.log" >&2; fail "the user manager step" ;;
  esac
fi

if [ -z "${uninstalled:-}" ]; then
  note "uninstall, with a service of the installation running"
  "$korvane" service ping >/dev/null || fail "no service to stop"
  cp "$prefix/lib/korvane/install-record.txt" "$scratch/record"
  XDG_CONFIG_HOME=$uninstall_config "$prefix/lib/korvane/uninstall" || fail "the uninstall script"
fi
[ ! -e "$ours" ] || fail "the uninstall left the browser manifest naming its marrowly: $ours"
cmp -s "$others" "$scratch/others.expected" || fail "the uninstall touched another installation's manifest $others"
[ -f "$profile_manifest" ] || fail "the uninstall removed the manifest written with --user-data-dir"
note "nothing of the installation is left"
while IFS= read -r line; do
  case $line in "file "*) path=${line#file }
                          if [ -e "$path" ] || [ -L "$path" ]; then fail "the uninstall left $path"; fi ;; esac
done <"$scratch/record"
# With the prefix ~/.local, the user's data lies below it too (share/korvane, state/korvane): that
# and the directories holding it are all that may remain.
left=$(find "$prefix" | grep -vxF -e "$prefix" -e "$prefix/share" -e "$prefix/state" |
       grep -v -e "^$prefix/share/korvane\(/\|\$\)" -e "^$prefix/state/korvane\(/\|\$\)" || true)
[ -z "$left" ] || fail "the installation left: $left"
for exe in /proc/[0-9]*/exe; do
  case $(readlink "$exe" 2>/dev/null) in "$prefix"/*) fail "a process of the installation still runs: $exe" ;; esac
done

note "the README's removal of the user's data, as written"
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
removal=$(awk '/^```sh$/ {block=""; inside=1; next} /^```$/ {if (inside && block ~ /rm -rf ~\/.local\/share\/korvane/) print block; inside=0; next}
               inside {block = block $0 "\n"}' "$readme")
[ -n "$removal" ] || fail "the README shows no removal of the user's data"
bash -euc "$removal" || fail "the README's removal of the user's data"
for data in "$prefix/share/korvane" "$prefix/state/korvane" "$HOME/Library"; do
  [ ! -e "$data" ] || fail "$data is left after the README's removal"
done
note "passed"
