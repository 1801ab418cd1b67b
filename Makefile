# Set-up, build and test in one place; every target installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_WORKERS ?= 1

.PHONY: deps configure build run run-pellum demo test test-sanitize bench fuzz install package clean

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

# vantrel on freshly generated sample files (Japanese names, some compressed), with its own
# settings file, database and image store under $(BUILD_DIR)/demo: nothing of the user's is used.
DEMO_DIR = $(abspath $(BUILD_DIR))/demo
demo: build
	@rm -rf $(DEMO_DIR)
	@mkdir -p $(DEMO_DIR)/images && mkdir -m 700 $(DEMO_DIR)/tmp
	@$(BUILD_DIR)/tests/support_dicom/make-demo-files $(DEMO_DIR)/sources
	@printf '%s\n' '[MORVATH]' 'DATABASE=practice.db' 'IMAGE_STORE=images' 'TEMP=tmp' \
	  '[VANTREL]' 'FOLDER=$(DEMO_DIR)/sources' >$(DEMO_DIR)/morvath.ini
	MORVATH_INI=$(DEMO_DIR)/morvath.ini $(BUILD_DIR)/vantrel/app/vantrel

test: build
	@bash scripts/with-xvfb ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails
# the test it comes from.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVATH_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@bash scripts/with-sanitizers bash scripts/with-xvfb ctest --test-dir $(SANITIZE_DIR) \
	  --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/with-xvfb bash bench/run-all

# `make fuzz FUZZ_SECONDS=600 FUZZ_WORKERS=3`: libFuzzer with clang, in a build folder of its own.
# Each target of FUZZ_TARGETS runs for FUZZ_SECONDS in turn, with its dictionary, seeds and
# crashers (TARGET_ARGS); the make fails when any of them kept an input.
FUZZ_TARGETS ?= fuzz_import_file fuzz_dicomdir
fuzz_import_file_ARGS = tests/fuzz/dicom.dict tests/fuzz/corpus tests/fuzz/crashers
fuzz_dicomdir_ARGS = tests/fuzz/dicomdir.dict tests/fuzz/dicomdir-corpus tests/fuzz/dicomdir-crashers
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DMORVATH_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) --target $(FUZZ_TARGETS) -j $(JOBS)
	@status=0; $(foreach t,$(FUZZ_TARGETS),bash scripts/fuzz $(FUZZ_DIR) $(t) $(FUZZ_SECONDS) \
	  $(FUZZ_WORKERS) $($(t)_ARGS) || status=1;) exit $$status

# Both programs, their menu entries and icons under PREFIX (default /usr/local; DESTDIR works).
install: build
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package of both programs, installing into /usr: $(BUILD_DIR)/package/*.deb.
package: build
	@cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
