# Thin front over CMake. `make` builds, `make test` runs every test, `make demo`
# runs a whole sign-in against the local stand-in services, `make bench` measures
# the product against a curl+jq script and a bare libcurl floor.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=
# pytest-xdist workers for the end-to-end suite.
E2E_WORKERS ?= auto
# Loopback, then round trips as to a near and a far data centre.
BENCH_ARGS ?= --rtt-ms 0 --rtt-ms 20 --rtt-ms 100

.PHONY: all build deps test unit e2e demo bench install clean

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

# The second run checks that a 16 KiB access token costs no 100-continue wait.
bench: deps
	$(MAKE) build
	$(PYTHON) bench/run $(BENCH_ARGS)
	$(PYTHON) bench/run -n 5 --access-token-bytes 16384

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
