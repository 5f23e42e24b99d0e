# Two entry points for a fresh Debian machine:
#   make run   - build the simulator and run the float on a simulated board
#   make test  - build and run every test, plainly and under ASan+UBSan
# Both install what is missing with apt-get when run as root.

# fsck.fat and mkfs.fat live in sbin, which a plain user's PATH may lack.
export PATH := $(PATH):/usr/sbin:/sbin

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
RUN_ARGS   ?=

.PHONY: all deps build build-asan build-fuzz run test test-plain test-asan arm-check fuzz-short fuzz-long bench clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/build.ninja: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD_SAN)/build.ninja: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLOAT_SANITIZE=ON

$(BUILD_FUZZ)/build.ninja: deps
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOAT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

build-fuzz: $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# A short fixed-seed run of every fuzz target (part of make test); fuzz-long
# runs each for FUZZ_SECONDS (default an hour).
fuzz-short: build-fuzz
	@tools/run-fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

fuzz-long: build-fuzz
	@tools/run-fuzz.sh $(BUILD_FUZZ) $(if $(filter 60,$(FUZZ_SECONDS)),3600,$(FUZZ_SECONDS))

run: build
	@tools/run-sim.sh $(BUILD) $(RUN_ARGS)

arm-check: deps
	@tools/arm-compile-check.sh

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The plain run's summary comes last so that CTest's closing lines end the output.
test: arm-check
	$(MAKE) --no-print-directory fuzz-short
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-plain

bench: build
	@tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
