# The commands of this project:
#   make demo   boot a sample unit image and show what the unit does
#   make test   install what every test needs (the Windows build's
#               packages too), build everything and run every test: the
#               host suite, then with the default preset the Windows
#               build's suite under Wine
#   make bench  speed against peers, at 1x, 4x and 16x of each work size,
#               and one summary of the goals (BENCH_QUICK=1: smallest only)
#   make fuzz   run the fuzz targets (clang, FUZZ_SECONDS each target;
#               FUZZ_TARGETS="registry unitini" for some of them)
#   make test-win  build the device programs for Windows (MinGW-w64) and
#               run their tests under Wine (build-win32/)
# Each installs what is missing first (scripts/setup.sh, as root).

PRESET ?= default
BUILD_DIR := build

.PHONY: all setup setup-bench setup-fuzz setup-win setup-test configure build test test-win win-suite demo clean bench fuzz

all: build

setup:
	@bash scripts/setup.sh

setup-bench:
	@bash scripts/setup.sh bench

setup-fuzz:
	@bash scripts/setup.sh fuzz

setup-win:
	@bash scripts/setup.sh win

# Everything a test needs, on a fresh machine: the default preset's suite
# also builds the device programs for Windows and runs them under Wine; the
# report page is loaded in a headless browser; every preset's suite checks
# that these packages are installed.
setup-test:
	@bash scripts/setup.sh win browser

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: setup-test build
	@ctest --preset $(PRESET)
ifeq ($(PRESET),default)
	@$(MAKE) --no-print-directory win-suite
endif

# The Windows build and its tests under Wine (scripts/wine-env.sh keeps
# one X screen and one wineserver for the whole run).
test-win: setup-win
	@$(MAKE) --no-print-directory win-suite

win-suite:
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32
	@ctest --preset win32

demo: build
	@bash tools/demo.sh

# Speed and peak memory of the markup parser against peers, SumWords32
# against memcpy, the BMP conversion against ffmpeg, qzpkg build and verify
# against tar and cksum, the install against cp -r, the whole boot
# (unitsim boot of a card with a package; judged on wall time) against
# cp -r + cksum, each at three sizes, then one summary table
# (bench/RESULTS.md; figures in build/bench-results).
bench: setup-bench build
	@test -x $(BUILD_DIR)/bin/bench_markup || { echo "bench: not built (Google Benchmark or a peer parser missing)"; exit 1; }
	@bash bench/run_all.sh $(BUILD_DIR)

# libFuzzer targets, built with clang in build-fuzz/, each run FUZZ_SECONDS
# (FUZZ_TARGETS: some of them, e.g. "registry unitini"; default all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: setup-fuzz
	@bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) build-*
