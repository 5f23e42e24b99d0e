# Two entry points for a fresh Debian machine:
#   make run   - build the simulator and run the float on a simulated board
#   make test  - build and run every test, plainly and under ASan+UBSan
# Both install what is missing with apt-get when run as root.

# fsck.fat and mkfs.fat live in sbin, which a plain user's PATH may lack.
export PATH := $(PATH):/usr/sbin:/sbin

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_M7   ?= build-m7
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 3600
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
RUN_ARGS   ?=

.PHONY: all deps deps-run plot build build-asan build-sim build-m7 build-fuzz run test test-plain test-asan test-m7 arm-check m7-figures fuzz-short fuzz-long bench clean

all: build

deps:
	@tools/install-deps.sh

# What float-sim alone needs: compiler, CMake, Ninja, mtools.
deps-run:
	@tools/install-deps.sh run

$(BUILD_FUZZ)/build.ninja: deps
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOAT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# Everything (tests, benchmarks) in the tree; configured again on each call
# so that a tree first made by make run gains its tests.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOAT_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLOAT_SANITIZE=ON -DFLOAT_TESTS=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)

# make run configures once (CMake re-runs itself when a CMakeLists changes)
# and builds the float-sim target only.
build-sim: deps-run
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target float-sim

build-fuzz: $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Every fuzz target over its corpus and a fixed count of fresh inputs with a
# fixed seed (part of make test: the same verdict on every machine);
# fuzz-long explores each for FUZZ_SECONDS.
fuzz-short: build-fuzz
	@tools/run-fuzz.sh $(BUILD_FUZZ) runs

fuzz-long: build-fuzz
	@tools/run-fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# make plot EVENTS=run.jsonl OUT=run.png: the event log of a run (float-sim
# --events) drawn on UTC; installs matplotlib first when missing.
EVENTS ?= run.jsonl
OUT    ?= $(basename $(EVENTS)).png
plot:
	@tools/install-deps.sh plot
	tools/plot-events.py $(EVENTS) $(OUT)

run: build-sim
	@tools/run-sim.sh $(BUILD) $(RUN_ARGS)

arm-check: deps
	@JOBS=$(JOBS) tools/arm-compile-check.sh

# The firmware as a Cortex-M7 image for QEMU's mps2-an500, and its tests on
# the emulated board (they need the host build's float-sim for the instruments).
$(BUILD_M7)/build.ninja: deps
	cmake -S platform/m7 -B $(BUILD_M7) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/platform/m7/toolchain-arm-none-eabi.cmake \
	  -DFLOAT_SIM=$(CURDIR)/$(BUILD)/sim/float_sim/float-sim

build-m7: $(BUILD_M7)/build.ninja
	cmake --build $(BUILD_M7) -j $(JOBS)

test-m7: build build-m7
	@tests/ctest-all-run.sh $(BUILD_M7) --output-on-failure

m7-figures: build build-m7
	@tools/m7-figures.sh $(BUILD_M7) $(BUILD)

test-plain: build
	@tests/ctest-all-run.sh $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  tests/ctest-all-run.sh $(BUILD_SAN) --output-on-failure -j $(JOBS)

# Every ctest run goes through tests/ctest-all-run.sh: a skipped or unrun test
# fails make test. The plain run's summary comes last so that CTest's closing lines end the output.
test: arm-check
	$(MAKE) --no-print-directory test-m7
	$(MAKE) --no-print-directory fuzz-short
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-plain

bench: build
	@tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_M7) $(BUILD_FUZZ)
