# Two entry points for a fresh Debian machine:
#   make run   - build the simulator and run the float on a simulated board
#   make test  - build and run every test, plainly and under ASan+UBSan
# Both install what is missing with apt-get when run as root.

# fsck.fat and mkfs.fat live in sbin, which a plain user's PATH may lack.
export PATH := $(PATH):/usr/sbin:/sbin

BUILD      ?= build
BUILD_SAN  ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
RUN_ARGS   ?=

.PHONY: all deps deps-run build build-asan build-sim run test test-plain test-asan arm-check bench clean

all: build

deps:
	@tools/install-deps.sh

# What float-sim alone needs: compiler, CMake, Ninja, mtools.
deps-run:
	@tools/install-deps.sh run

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

run: build-sim
	@tools/run-sim.sh $(BUILD) $(RUN_ARGS)

arm-check: deps
	@tools/arm-compile-check.sh

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The plain run's summary comes last so that CTest's closing lines end the output.
test: arm-check
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-plain

bench: build
	@tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
