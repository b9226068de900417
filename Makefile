# The commands of this project:
#   make demo   boot a sample unit image and show what the unit does
#   make test   build everything and run every test
#   make bench  speed and peak memory of the markup parser against peers
#   make fuzz   fuzz the markup parser (clang, FUZZ_SECONDS each target)
# Each installs what is missing first (scripts/setup.sh, as root).

PRESET ?= default
BUILD_DIR := build

.PHONY: all setup setup-bench setup-fuzz configure build test demo clean bench fuzz

all: build

setup:
	@bash scripts/setup.sh

setup-bench:
	@bash scripts/setup.sh bench

setup-fuzz:
	@bash scripts/setup.sh fuzz

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

demo: build
	@bash tools/demo.sh

# Speed and peak memory of the markup parser against peers, and of qzpkg
# build and verify against tar and cksum (bench/RESULTS.md).
bench: setup-bench build
	@test -x $(BUILD_DIR)/bin/bench_markup || { echo "bench: not built (Google Benchmark or a peer parser missing)"; exit 1; }
	@$(BUILD_DIR)/bin/bench_markup
	@$(BUILD_DIR)/bin/bench_markup_memory
	@$(BUILD_DIR)/bin/bench_sumwords
	@bash bench/logo/run.sh $(BUILD_DIR)
	@bash bench/package/run.sh $(BUILD_DIR)
	@bash bench/install/run.sh $(BUILD_DIR)

# libFuzzer targets, built with clang in build-fuzz/, each run FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: setup-fuzz
	@bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) build-*
