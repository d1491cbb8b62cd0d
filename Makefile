# Thin wrapper: each target installs what is missing, configures and builds.
BUILD ?= build
JOBS ?= $(shell nproc)
# PREFIX and DESTDIR as usual, e.g. make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local

# Warnings are errors in our own test runs, never in someone else's build.
WERROR ?= OFF

.PHONY: all deps configure build run test check-builds check-other-builds test-debian13 bench install deb clean

all: build

deps:
	@./tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DTFTPATTERN_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tftpattern
	./$(BUILD)/tftpattern

# Every test twice: on the normal build, then on one with AddressSanitizer
# and UndefinedBehaviorSanitizer, where any report fails the test.
test: WERROR = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake --preset sanitize
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# Every build type and Debian's packaging flags, warnings as errors.
check-builds: deps
	BUILD_TYPES="$(BUILD_TYPES)" ./tools/check-build-types

# The same after `make test`, which has just built RelWithDebInfo and Debug
# (with the sanitizers) that way: only the other two types, and Debian's flags.
check-other-builds:
	$(MAKE) check-builds BUILD_TYPES="Release MinSizeRel"

# The same two, and every build, inside a Debian 13 system made on this
# machine with debootstrap and kept in /var/cache/tftpattern (needs root:
# through sudo when you are not root).
test-debian13:
	$(if $(filter 0,$(shell id -u)),,sudo) ./tools/in-debian13

bench: build
	./$(BUILD)/bench/pattern_bench --benchmark_counters_tabular=true
	./$(BUILD)/bench/frame_rate
	./$(BUILD)/bench/compositor_frame_rate
	./$(BUILD)/bench/start_and_storm

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-sanitize build-types
