#!/usr/bin/env bash
# Builds the fuzz targets in their own clang tree, makes their seed corpora with the real
# programs and runs each target in a sandbox.
#
# usage: tests/fuzz/run_fuzz.sh [target ...]
#   FUZZ_RUNS=n      run each target for n inputs (what CI does; the commands target
#                    FUZZ_COMMAND_RUNS, default n / 10), shared out among
#                    FUZZ_PARTS_<target> processes (see PARTS below), or
#   FUZZ_SECONDS=s   run each target for s seconds (make fuzz; default 600)
#   FUZZ_BUILD=dir   the build tree: default build-fuzz, a clang tree of its own made
#                    here; a tree already configured with GX_FUZZ=ON (make fuzz-short
#                    gives the sanitizer tree of make test) is only built
#   FUZZ_JOBS=n      build jobs and targets run side by side
#
# A target that finds a fault stops with libFuzzer's report; the input is kept in
# <build tree>/fuzz/artifacts/<target>/. Minimise it (fuzz-<target> -minimize_crash=1
# -runs=10000 <input>) and add it under tests/fuzz/fixtures/<target>/ with the fix, so
# the fuzz.replay tests keep replaying it.
#
# The script and chunk targets run what they are given, commands included, so every
# target runs in a new user, mount, PID and network namespace where the whole file
# system is read-only except a scratch folder and the target's corpus and artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
SRC=$PWD
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(nproc)}
ALL=(script chunk applet json_typed json_plain table_binary pattern image_bmp image_png image_jpeg image_gif image_ilbm
  font_bitmap font_collection commands sound_wave sound_8svx sound_16sv sound_mod anim_iff anim_avi anim_object http_head ftp_reply icon video_cdxl)
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")

if [ -n "${FUZZ_RUNS:-}" ]; then
  LIMIT=(-runs="$FUZZ_RUNS")
else
  LIMIT=(-max_total_time="${FUZZ_SECONDS:-600}")
fi

if [ -z "${FUZZ_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="-O1 -g" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" \
    -DGX_SANITIZE=ON -DGX_FUZZ=ON >/dev/null
elif ! grep -qx 'GX_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz: $BUILD is not a tree configured with GX_FUZZ=ON" >&2
  exit 1
fi
programs=(glimmerix)
for t in "${TARGETS[@]}"; do programs+=("fuzz-$t"); done
cmake --build "$BUILD" -j "$JOBS" --target "${programs[@]}"
BUILD=$(cd "$BUILD" && pwd)

OUT=$BUILD/fuzz
rm -rf "$OUT/seeds"
/usr/bin/python3 tests/fuzz/make_seeds.py "$BUILD/apps/glimmerix/glimmerix" "$SRC" "$OUT/seeds"

# Runs a command in the sandbox: the given folders stay writable, a new empty file
# system inside the first of them is the temporary folder, everything else (/tmp too) is
# read-only, and only null, zero, full, random and
# urandom remain of /dev.
sandbox() {
  local writable=$1
  shift
  unshare --user --map-root-user --mount --pid --fork --mount-proc --net /bin/bash -s -- "$writable" "$@" <<'INNER'
set -eu
writable=$1
shift
for d in $writable; do mount --bind "$d" "$d"; done
# The scratch file system sits inside the first writable folder, not over /tmp: the
# tree itself may lie below /tmp, and covering /tmp would hide it.
scratch=${writable%% *}/.sandbox
mkdir -p "$scratch"
mount -t tmpfs -o size=512m tmpfs "$scratch"
mkdir "$scratch/dev"
for n in null zero full random urandom; do touch "$scratch/dev/$n"; mount --bind /dev/$n "$scratch/dev/$n"; done
mount --rbind "$scratch/dev" /dev 2>/dev/null || mount --bind "$scratch/dev" /dev
mount -o remount,bind,ro / 
for m in $(awk '{print $2}' /proc/self/mounts | sort -u); do
  case " $writable $scratch /dev /proc " in *" $m "*) continue ;; esac
  mount -o remount,bind,ro "$m" 2>/dev/null || true
done
# Nothing outside the writable folders may be written, /tmp included.
if touch /.gx_fuzz_probe 2>/dev/null || touch /tmp/.gx_fuzz_probe 2>/dev/null; then
  echo "fuzz: the sandbox is not read-only" >&2; exit 1
fi
mkdir -p "$scratch/work" && cd "$scratch/work"
export GX_FUZZ_SCRATCH=$scratch/work HOME=$scratch/work XDG_CONFIG_HOME=$scratch/work/.config TMPDIR=$scratch
exec "$@" </dev/null
INNER
}

if ! sandbox "$OUT" /bin/true; then
  echo "fuzz: no sandbox (unshare needs user namespaces); the targets run scripts, so they are not run" >&2
  exit 1
fi

# The targets run side by side, up to FUZZ_JOBS at a time, each with its own log. In a
# run bounded by inputs, the slowest targets share their inputs out among several
# processes on the same corpus (FUZZ_PARTS_<target>), so that they do not set the time
# of the whole run alone.
declare -A PARTS=([script]=4 [chunk]=2 [commands]=2 [applet]=2)
runs_of() {
  local t=$1 n=$FUZZ_RUNS
  # A commands input runs a whole script of calls (a few a second): a short run takes
  # fewer of them, so that it stays short.
  [ "$t" = commands ] && n=${FUZZ_COMMAND_RUNS:-$(( FUZZ_RUNS / 10 ))}
  echo "$n"
}
parts_of() {
  local t=$1 var=FUZZ_PARTS_$1
  if [ -z "${FUZZ_RUNS:-}" ]; then echo 1; else echo "${!var:-${PARTS[$t]:-1}}"; fi
}
fuzz_one() {
  local t=$1 part=$2 parts=$3
  mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t"
  local rc=0
  local limit=("${LIMIT[@]}")
  if [ -n "${FUZZ_RUNS:-}" ]; then
    # Every part runs its share, rounded up: together at least the target's inputs.
    local n
    n=$(runs_of "$t")
    limit=(-runs="$(( (n + parts - 1) / parts ))")
  fi
  local started=$SECONDS
  local log=$OUT/logs/$t.$part.log
  run_target() {
    sandbox "$OUT" "$BUILD/tests/fuzz/fuzz-$t" "${limit[@]}" -timeout=25 -rss_limit_mb=4096 \
      -max_len=65536 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$OUT/artifacts/$t/" "$OUT/corpus/$t" "$OUT/seeds/$t" >"$log" 2>&1
  }
  run_target || rc=$?
  # LeakSanitizer's own thread that stops the others for a leak check can fail while a
  # thread of the run starts or ends ("LeakSanitizer has encountered a fatal error"): that
  # is the checker failing, not a finding, and the part runs once more (its first log is
  # kept beside). Any other failure, or the same one again, stands.
  if [ "$rc" -ne 0 ] && grep -q '^==[0-9]*==LeakSanitizer has encountered a fatal error' "$log" \
     && ! grep -q '^==[0-9]*==ERROR' "$log"; then
    mv "$log" "$log.checker-failed"
    rc=0
    run_target || rc=$?
  fi
  echo "$rc" >"$OUT/logs/$t.$part.rc"
  echo "$(( SECONDS - started ))" >"$OUT/logs/$t.$part.secs"
}
# The longest parts start first, so that no long one is left to run alone at the end:
# each part's time of the last run of this tree is kept in fuzz/times/; without one, the
# targets that run whole scripts or programs an input come first, in the order above.
mkdir -p "$OUT/times"
slow_first=(script commands chunk applet)
order_key() {
  local t=$1 i
  if [ -s "$OUT/times/$t" ]; then echo $(( $(cat "$OUT/times/$t") / $(parts_of "$t") )); return; fi
  for ((i = 0; i < ${#slow_first[@]}; i++)); do
    [ "${slow_first[$i]}" = "$t" ] && { echo $(( 100000 - i )); return; }
  done
  echo 0
}
ordered=()
while read -r _ t; do ordered+=("$t"); done < <(
  i=0; for t in "${TARGETS[@]}"; do echo "$(order_key "$t") $((i++)) $t"; done | sort -k1,1nr -k2,2n | cut -d' ' -f1,3)
TARGETS=("${ordered[@]}")
rm -rf "$OUT/logs"
mkdir -p "$OUT/logs"
for t in "${TARGETS[@]}"; do
  parts=$(parts_of "$t")
  if [ "$parts" -gt 1 ]; then echo "fuzz: $t in $parts parts"; else echo "fuzz: $t"; fi
  for ((part = 1; part <= parts; part++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
    fuzz_one "$t" "$part" "$parts" &
  done
done
wait
failed=()
for t in "${TARGETS[@]}"; do
  parts=$(parts_of "$t")
  for ((part = 1; part <= parts; part++)); do
    log=$OUT/logs/$t.$part.log
    if [ "$(cat "$OUT/logs/$t.$part.rc" 2>/dev/null)" = 0 ]; then
      echo "fuzz: $t ($part/$parts): $(grep -E '^Done [0-9]+ runs' "$log" || echo done)"
    else
      failed+=("$t")
      echo "fuzz: $t ($part/$parts) found a fault ($log):" >&2
      grep -v '^#\|^"' "$log" | tail -60 >&2
    fi
  done
done
# Each target's time (its parts' together) orders the next run.
for t in "${TARGETS[@]}"; do
  total=0
  for f in "$OUT/logs/$t".*.secs; do [ -s "$f" ] && total=$(( total + $(cat "$f") )); done
  echo "$total" >"$OUT/times/$t"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: faults found by: ${failed[*]} (inputs in $OUT/artifacts/)" >&2
  exit 1
fi
echo "fuzz: every target ran clean"
