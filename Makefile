# The two set-up commands of the README: `make run` and `make test`. Everything else is a helper.
BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DTERVIO_WERROR=ON
endif

.PHONY: all deps configure build run test soak unit package fuzz bench sanitize sanitize-build tsan clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the development web server and the agent against it (Ctrl+C stops both).
run: build
	scripts/run-dev $(BUILD_DIR)

# Every test (unit, integration, end-to-end) inside the headless environment, each run once: a test that
# fails is a failure. A test that cannot run here (a tool missing) is skipped and listed at the end, except
# under CI=true, where it fails. CTEST_JOBS tests run side by side; those that share a part of the environment
# hold its resource lock (tests/CMakeLists.txt). The soak tests run in their short form (below).
CTEST_JOBS ?= 3
test: build
	scripts/with-testenv ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(CTEST_JOBS)

# The soak tests in full: ten minutes of playback at 75 %, a thousand random cycles of takes, playback and
# event sounds, twenty kills of the agent of each kind. `make test` runs each in a short form that still fails
# on the fault it was written for.
soak: build
	TERVIO_SOAK=1 scripts/with-testenv ctest --test-dir $(BUILD_DIR) --output-on-failure -L soak

# Unit tests only, no headless environment needed.
unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -L unit

# The Debian package $(BUILD_DIR)/tervio-desktop_<version>_amd64.deb, built in build-package without tests.
package: deps
	JOBS=$(JOBS) scripts/build-package $(BUILD_DIR)

# libFuzzer targets, each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVIO_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench: build
	scripts/with-testenv scripts/run-benchmarks $(BUILD_DIR)

# ASan + UBSan build of the program and its tests: a report from any of our programs fails the run, also
# from the agent the Python tests start. SANITIZE_TESTS picks tests by ctest arguments (-LE stress). The
# benchmarks are left out of this build: the checkers change the speed they measure.
SANITIZE_TESTS ?=
sanitize-build: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVIO_SANITIZE=ON -DTERVIO_BUILD_BENCH=OFF \
	    $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)

sanitize: sanitize-build
	scripts/with-testenv scripts/run-sanitized-tests build-asan --output-on-failure --timeout 900 -j $(CTEST_JOBS) \
	    $(SANITIZE_TESTS)

# ThreadSanitizer build (build-tsan) of the sound devices' test programs and the agent; their tests, and the
# Python tests that drive the recorder and the player through the agent, run as `make sanitize` runs its
# tests: any report fails the run. TSAN_TESTS picks tests by ctest arguments.
TSAN_PROGRAMS := AudioDevicesTest EventSoundPlayerTest SoundServerTest RecorderTakesAudioTest \
                 DictationPlayerAudioTest PlayerTransportTest AudioStressTest tervio-desktop
TSAN_TESTS ?= -R '^(AudioDevices|AudioDevicesWithoutServer|EventSoundPlayerTest|SoundServer|RecorderTakesAudio|DictationPlayerAudio|PlayerUnderKeys|AudioStress)\.|^(recorder_worklist|recorder_send)$$'
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVIO_TSAN=ON $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_PROGRAMS)
	scripts/with-testenv scripts/run-sanitized-tests build-tsan --output-on-failure --timeout 900 $(TSAN_TESTS)

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-asan build-tsan build-package
