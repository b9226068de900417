# The two commands of this project:
#   make demo   boot a sample unit image and show what the unit does
#   make test   build everything and run every test
# Both install what is missing first (scripts/setup.sh, as root).

PRESET ?= default
BUILD_DIR := build

.PHONY: all setup configure build test demo clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

demo: build
	@bash tools/demo.sh

clean:
	rm -rf $(BUILD_DIR) build-*
