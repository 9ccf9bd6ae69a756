# `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= 2
# Seconds each fuzz target runs under `make fuzz`; `make test` runs each for 20.
FUZZ_SECONDS ?= 300
API_FUZZ_BUDGET ?= 120
CMAKE_FLAGS ?=
# Paths inside the cache are taken relative to the checkout, so a fresh clone reuses the objects
# an earlier build of the same sources left in ccache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build web run test fuzz api-fuzz bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

web: deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

build: configure web
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 1200
	@JOBS=$(JOBS) tests/fuzz/run 20
	@if [ -f web/package.json ]; then scripts/test-web; fi
	@BUILD_DIR=$(BUILD_DIR) scripts/api-fuzz --budget $(API_FUZZ_BUDGET)

# Every generated contract request and fuzzing variation of the API document against a real server;
# `make test` runs a bounded pass of API_FUZZ_BUDGET seconds.
api-fuzz: build
	@BUILD_DIR=$(BUILD_DIR) scripts/api-fuzz

# libFuzzer targets built with clang in build-fuzz/ (the main build is untouched).
fuzz: deps
	@JOBS=$(JOBS) tests/fuzz/run $(FUZZ_SECONDS)

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD_DIR) build-fuzz
