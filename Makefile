# Thin front over CMake. `make` builds, `make test` runs every test, `make demo`
# runs a whole sign-in against the local stand-in services.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=
# pytest-xdist workers for the end-to-end suite.
E2E_WORKERS ?= auto

.PHONY: all build deps test unit e2e demo install clean

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

test: deps
	$(MAKE) build
	$(MAKE) unit
	$(MAKE) e2e

unit: build
	$(BUILD)/kr_tests

# The end-to-end suite and its stand-in services (tests/e2e/README.md).
e2e: build
	$(PYTHON) -m pytest -q -n $(E2E_WORKERS) tests/e2e

# A whole sign-in of the real binary against the stand-ins, offline
# (tests/e2e/demo.py); it fails when the binary does.
demo: deps
	$(MAKE) --no-print-directory build
	@$(PYTHON) tests/e2e/demo.py $(BUILD)/kr-signin

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
