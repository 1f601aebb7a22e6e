# Glimmerix: the set-up, build and test entry points.
#   make demo   installs what is missing, builds, runs the demonstration script
#   make test   installs what is missing, builds the plain and the sanitizer tree, runs every test
#   make fuzz   builds the fuzz targets (clang, libFuzzer) and runs each for FUZZ_SECONDS
#               (default 600); FUZZ_RUNS=n runs each for n inputs instead (what CI does)

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all deps build build-asan test fuzz fuzz-short demo bench clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build build-asan
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-600} FUZZ_JOBS=$(JOBS) bash tests/fuzz/run_fuzz.sh

# The short fixed run CI makes after the tests: bounded by inputs, not time.
fuzz-short: deps
	@FUZZ_RUNS=$${FUZZ_RUNS:-2000} FUZZ_JOBS=$(JOBS) bash tests/fuzz/run_fuzz.sh

demo: build
	@./$(BUILD)/apps/glimmerix/glimmerix examples/hello.gxs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
