# Set-up, build and test in one place; every target installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run run-pellum test bench clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/vantrel/app/vantrel

run-pellum: build
	$(BUILD_DIR)/pellum/app/pellum

test: build
	@bash scripts/with-xvfb ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/with-xvfb bash bench/run-all

clean:
	rm -rf $(BUILD_DIR)
