# Set-up, build and test in one place; every target installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run run-pellum test bench install package clean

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

# Both programs, their menu entries and icons under PREFIX (default /usr/local; DESTDIR works).
install: build
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package of both programs, installing into /usr: $(BUILD_DIR)/package/*.deb.
package: build
	@cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR)
