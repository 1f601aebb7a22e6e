# Glimmerix: the set-up, build and test entry points.
#   make demo   installs what is missing, builds the programs, runs the demonstration script
#   make test   installs what is missing, builds the programs (plain Release tree, gcc),
#               every library as one unit (tree build-unity: the unity check) and the
#               sanitizer tree (clang, with the libFuzzer programs), runs the
#               "optimised" tests in the first and every test in the last
#   make fuzz   builds the fuzz targets (clang, libFuzzer, optimised tree build-fuzz) and
#               runs each for FUZZ_SECONDS (default 600); FUZZ_RUNS=n runs each for n
#               inputs instead
#   make fuzz-short  runs each fuzz target of the sanitizer tree for FUZZ_RUNS inputs
#               (default 2000; what CI does)
#   make test-tsan  builds the mixer, channel table and video player test programs under ThreadSanitizer
#               (clang, tree build-tsan, nothing else built) and runs them

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# The plain tree builds only what is used from it: the programs, the benchmark suite's
# second interpreter, and what the tests labelled "optimised" run (the applet and linker
# tests, and the plugins of the video plugin test). `cmake --build build` builds the rest.
PLAIN_TARGETS ?= glimmerix glimmerix-player glimmerix-sys glimmerix-nohook gx_test_plugins applet_test \
                 gxp_tvid gxp_tvidbad gxp_tvidthrow gxp_audiolog
# The sanitizer tree keeps line tables only: enough for the sanitizers' reports, and its
# objects and test programs take a fraction of the disk and link time of full debug data.
ASAN_DEBUG_INFO := -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
# The ThreadSanitizer tree builds only the programs of the tests that run threads.
TSAN_BUILD ?= build-tsan
TSAN_TARGETS ?= audio_mixer_test audio_channels_test video_player_test
# The unity check: every library compiled as one unit (GX_UNITY_BATCH=0), so a file-scope
# name that two files of a library share fails the build whatever the batches of the
# other trees join. Libraries only, unoptimised: it costs well under a minute.
UNITY_BUILD ?= build-unity
# ccache shortens rebuilds where it is installed; the build does not depend on it.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all deps build build-asan build-unity test test-tsan fuzz fuzz-short demo bench clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(PLAIN_TARGETS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGX_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGX_FUZZ=ON $(ASAN_DEBUG_INFO) $(LAUNCHER) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

build-unity: deps
	@cmake -S . -B $(UNITY_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O0 \
	  -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DGX_UNITY_BATCH=0 $(LAUNCHER) >/dev/null
	@cmake --build $(UNITY_BUILD) -j $(JOBS) --target gx_libraries

# A tree that has not run its tests yet starts from tests/ctest-costs.txt (each test's time
# in an earlier run), so the slowest tests start first instead of ending the run alone;
# ctest keeps the tree's own times after that.
COSTS = $(ASAN_BUILD)/Testing/Temporary/CTestCostData.txt

test: build build-unity build-asan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L optimised
	@mkdir -p $(dir $(COSTS)) && { [ -f $(COSTS) ] || cp tests/ctest-costs.txt $(COSTS); }
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGX_TSAN=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(ASAN_DEBUG_INFO) $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^(AudioMixer|AudioChannels|AudioDisk|VideoPlayer)[.]'

fuzz: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-600} FUZZ_JOBS=$(JOBS) bash tests/fuzz/run_fuzz.sh

# The short fixed run CI makes after the tests: bounded by inputs, not time; the
# libFuzzer programs come from the sanitizer tree.
fuzz-short: build-asan
	@FUZZ_RUNS=$${FUZZ_RUNS:-2000} FUZZ_JOBS=$(JOBS) FUZZ_BUILD=$(ASAN_BUILD) bash tests/fuzz/run_fuzz.sh

demo: build
	@./$(BUILD)/apps/glimmerix/glimmerix examples/hello.gxs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(UNITY_BUILD) $(TSAN_BUILD) build-fuzz
