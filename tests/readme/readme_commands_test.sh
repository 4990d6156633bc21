#!/usr/bin/env bash
# Runs commands the README shows, as written, from the clone's root, in a scratch session (its
# own home, data and runtime directories), and checks that they leave nothing in the clone
# outside build/. The widgets block runs whole but for its build lines (this tree is built
# already); `ctest --preset dev -E GuestVM` must find the tests; `scripts/install-guest-assets`
# runs without an argument when the guest is built. The install, uninstall and user-data blocks
# run in tests/install/korvane_install_test.sh; the benchmarks need the release tree.
#
#   tests/readme/readme_commands_test.sh BUILD_DIR      (CTest runs it on the dev tree)
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
[ "$build" = "$root/build/dev" ] || { echo "the README's commands name build/dev; this tree is $build: skipped"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-readme-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,data,cache,config,run} && chmod 700 "$scratch/run"
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache \
       XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run
cd "$root"
# What the clone holds outside build/ before: the same must hold after.
clone_state() { find . -path ./build -prune -o -path ./.git -prune -o -newer "$scratch/start" -print; }
touch "$scratch/start"

# The README's ```sh block that contains TEXT.
block() {
  awk -v text="$1" '/^```sh$/ {inside = 1; body = ""; next}
                    /^```$/ {if (inside && index(body, text)) printf "%s", body; inside = 0; next}
                    inside {body = body $0 "\n"}' README.md
}

note "the widgets block"
widgets=$(block "pellory render")
[ -n "$widgets" ] || fail "the README has no widgets block"
printf '%s\n' "$widgets" | grep -q '^cmake --preset dev && cmake --build --preset dev' || fail "the widgets block builds differently"
# Without its build line (continued lines joined first).
runnable=$(printf '%s\n' "$widgets" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' | grep -v '^cmake ')
rm -rf build/widgets
bash -euc "$runnable" >"$scratch/widgets.out" 2>&1 || { cat "$scratch/widgets.out"; fail "the widgets block"; }
for suffix in txt svg png; do
  [ -s "build/widgets/KivoDesktopWidget.systemMedium.$suffix" ] || fail "no KivoDesktopWidget.systemMedium.$suffix"
done
rm -rf build/widgets

note "ctest --preset dev -E GuestVM finds the tests"
grep -q 'ctest --preset dev -E' README.md || fail "the README shows another ctest line"
count=$(ctest --preset dev -N -E GuestVM | sed -n 's/^Total Tests: //p')
[ "${count:-0}" -gt 0 ] || fail "ctest --preset dev -N -E GuestVM lists no tests"

if [ -f build/guest/kernel ] && [ -f build/guest/ramdisk ]; then
  note "scripts/install-guest-assets without an argument"
  sha=$(scripts/install-guest-assets) || fail "scripts/install-guest-assets"
  [[ "$sha" =~ ^[0-9a-f]{64}$ ]] || fail "scripts/install-guest-assets printed $sha"
  [ -f "$HOME/Library/Application Support/Korvane/RuntimeAssets/alpine-3.24.2-aarch64/objects/$sha.manifest.json" ] ||
    fail "the guest is not below HOME"
else
  note "SKIPPED scripts/install-guest-assets: the guest is not built (scripts/build-guest)"
fi

changed=$(clone_state)
[ -z "$changed" ] || fail "the commands wrote into the clone outside build/: $changed"
note "passed"
