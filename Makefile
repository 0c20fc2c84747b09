# Thin front over CMake. `make` builds, `make test` runs every test, `make demo`
# runs a whole sign-in against the local stand-in services, `make bench` measures
# the product against a curl+jq script and a bare libcurl floor, `make package`
# builds the Debian packages from debian/ (`make package ARCH=arm64` for arm64).
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=
# pytest-xdist workers for each pass of the end-to-end suite: the cases mostly
# wait on poll periods and time limits, so twice the cores, and at least 8 even
# on a small machine (2 cores: about 50 s instead of 165 s).
E2E_WORKERS ?= $(shell n=$$(( $$(nproc) * 2 )); [ $$n -gt 8 ] && echo $$n || echo 8)
# Loopback, then round trips as to a near and a far data centre.
BENCH_ARGS ?= --rtt-ms 0 --rtt-ms 20 --rtt-ms 100

# The build trees the tests run: $(BUILD) for this machine's architecture, a
# cross build for arm64. Both take their flags from dpkg-buildflags.
NATIVE_ARCH := $(shell dpkg --print-architecture)
ARM64_BUILD ?= build-arm64
ifneq ($(origin ARCH),command line)
ARCH := $(NATIVE_ARCH)
endif
ifneq ($(filter-out $(NATIVE_ARCH) arm64,$(ARCH)),)
$(error ARCH=$(ARCH): packages are built for $(NATIVE_ARCH) and arm64)
endif

# scripts/install-deps sets: building and the demo; the tests' tools; the package
# build; the arm64 cross toolchain, libraries and qemu.
DEPS_DEMO = demo
DEPS_PACKAGE = demo package $(if $(filter $(ARCH),$(NATIVE_ARCH)),,arm64)
DEPS_TEST = demo test package arm64

# The sanitizer build, which also holds the fuzz targets (one clang tree, the code
# compiled once): clang links with Debian's g++-built GoogleTest (both use libstdc++).
SAN_CXX ?= clang++-14
ASAN_BUILD ?= build-asan
FUZZ_BUILD = $(ASAN_BUILD)
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 20
FUZZ_TARGETS = fuzz_dev_code_reader fuzz_token_reader fuzz_xbox_reader fuzz_json_writer fuzz_form_encoder \
  fuzz_response_head fuzz_gzip_inflater fuzz_refusal_reader
# Environment for anything run from $(ASAN_BUILD): every report is fatal, leaks included.
# No release to the system: its time stamps would reach a preloaded clock
# (faketime's) from inside the allocator before that library is ready, a deadlock.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_release_to_os_interval_ms=-1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

.PHONY: all build deps deps-demo test layout unit e2e examples demo bench install package package-check clean asan asan-build \
  asan-unit asan-e2e fuzz fuzz-build fuzz-smoke arm64-build arm64-test arm64-unit arm64-e2e \
  lto-build lto-test unbound-build unbound-test

# Inside a make -j (make test's graph) a build takes its jobs from make's
# jobserver, so the trees built side by side share the cores; alone it runs JOBS.
# (cmake --build passes no -j then, and its make joins the jobserver.)
BUILD_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))
# A test's prerequisite build, left out inside make test's graph, where the
# build is a leg of its own that has already run: $(call built,build).
built = $(if $(IN_GRAPH),,$(1))

all: deps-demo
	$(MAKE) --no-print-directory build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKR_DEB_BUILDFLAGS=ON $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	+cmake --build $(BUILD) $(BUILD_JOBS)

deps:
	scripts/install-deps $(DEPS_TEST)

deps-demo:
	scripts/install-deps $(DEPS_DEMO)

# make test runs its legs as one make graph, side by side (make -j JOBS): each
# leg is a target of this file run by scripts/run-leg, its output in
# $(LEG_LOGS)/<leg>.log, printed whole when it fails; a table of the legs' times
# ends the run, and a failed leg fails it, named. The longest legs come first.
# Adding a leg: name its target in LEGS, and if it needs a tree another leg
# builds, add a line `leg-<it>: leg-<that build>` below (its target then names
# the build as $(call built,<build>)).
LEGS = build asan-build arm64-build lto-build unbound-build package-check layout \
  arm64-e2e asan-e2e e2e lto-test unbound-test autopkgtest arm64-unit asan-unit unit fuzz-smoke
leg-unit leg-e2e: leg-build
leg-lto-test: leg-lto-build
leg-unbound-test: leg-unbound-build leg-build
leg-autopkgtest: leg-package-check
leg-asan-unit leg-asan-e2e leg-fuzz-smoke: leg-asan-build
leg-arm64-unit leg-arm64-e2e: leg-arm64-build
LEG_LOGS ?= $(BUILD)/test-logs
# Legs that only need CPU time nobody else wants: the package builds yield to
# the trees the end-to-end passes wait for, and then to those passes' timings.
NICE_LEGS = package-check

test: deps
	@rm -rf $(LEG_LOGS)
	@mkdir -p $(LEG_LOGS) && date +%s >$(LEG_LOGS)/started
	+@$(MAKE) --no-print-directory -k $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS)) \
	  $(addprefix leg-,$(LEGS)); status=$$?; \
	  scripts/leg-times $(LEG_LOGS) $(LEGS); times=$$?; \
	  [ $$status -eq 0 ] && [ $$times -eq 0 ]

leg-%:
	+@scripts/run-leg $(LEG_LOGS) $* $(if $(filter $*,$(NICE_LEGS)),nice -n 10) \
	  $(MAKE) --no-print-directory IN_GRAPH=1 $*

# Each folder includes only what the dependency arrow allows.
layout:
	scripts/check-layout

unit: $(call built,build)
	$(BUILD)/kr_tests

# The end-to-end suite and its stand-in services (tests/e2e/README.md).
e2e: $(call built,build)
	$(PYTHON) -m pytest -q -n $(E2E_WORKERS) tests/e2e

# The README's crontab line (Debian's crontab -n, then run as cron runs it) and the
# example systemd units (systemd-analyze verify, then the service's command with
# the priority of each line it logs). Part of e2e too; alone, a quick check of them.
examples: build
	$(PYTHON) -m pytest -q -n $(E2E_WORKERS) tests/e2e/test_unattended_examples.py

# A whole sign-in of the real binary against the stand-ins, offline
# (tests/e2e/demo.py); it fails when the binary does. `make demo DEMO_ARGS=--remember`:
# two runs, the second renewing the stored session with no code; DEMO_ARGS=--renew: an
# unattended job's runs, the last ending with exit status 3 (a person must sign in).
DEMO_ARGS ?=
demo: deps-demo
	$(MAKE) --no-print-directory build
	@$(PYTHON) tests/e2e/demo.py $(DEMO_ARGS) $(BUILD)/kr-signin

# The second run checks that a 16 KiB access token costs no 100-continue wait; the
# third measures a --remember run renewing a stored session; the last, a sign-in
# of the build without the TLS tap (each request on a fresh HTTP/1.1
# connection) against the ordinary one.
bench: deps
	$(MAKE) build
	$(PYTHON) bench/run $(BENCH_ARGS)
	$(PYTHON) bench/run -n 5 --access-token-bytes 16384
	$(PYTHON) bench/run --renewal $(BENCH_ARGS)
	$(MAKE) unbound-build
	$(PYTHON) bench/run --clients product,unbound --unbound-product $(UNBOUND_BUILD)/kr-signin \
	  $(BENCH_ARGS)

# Two more builds of the program for the cases of one request and one answer
# (resends, framing, the resend guard's --version line): one with link-time
# optimisation as dpkg-buildflags gives it (optimize=+lto), where the TLS tap
# must still be bound and no definition may clash (-Wodr); one whose tap is
# left out, which must do without it (each request once, on a fresh HTTP/1.1
# connection), also run as the ordinary build whose tap is passed by. Each
# builds only the program and runs only those cases.
LTO_BUILD ?= build-lto
UNBOUND_BUILD ?= build-unbound
ONE_ANSWER_CASES = tests/e2e/test_one_answer.py tests/e2e/test_options.py
LTO_CASES = $(ONE_ANSWER_CASES) tests/e2e/test_faults.py::test_fault \
  "tests/e2e/test_client.py::test_body_cut_midway_prints_what_arrived"
LEG_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DKR_DEB_BUILDFLAGS=ON -DKR_BUILD_TESTS=OFF \
  -DKR_BUILD_BENCH=OFF

$(LTO_BUILD)/Makefile:
	cmake -S . -B $(LTO_BUILD) $(LEG_CMAKE_FLAGS) "-DKR_DEB_MAINT_OPTIONS=hardening=+all optimize=+lto" \
	  "-DCMAKE_CXX_FLAGS=-Wodr" "-DCMAKE_EXE_LINKER_FLAGS=-Wodr -Werror=odr -Werror=lto-type-mismatch" \
	  $(CMAKE_FLAGS)

lto-build: $(LTO_BUILD)/Makefile
	+cmake --build $(LTO_BUILD) $(BUILD_JOBS)

# The three calls are in the program's dynamic symbol table, and the cases
# hold with the tap bound (the program's --version says so).
lto-test: $(call built,lto-build)
	@for call in SSL_read SSL_write SSL_free; do \
	  nm -D --defined-only $(LTO_BUILD)/kr-signin | grep -qw "$$call" || \
	    { echo "lto-test: $(LTO_BUILD)/kr-signin does not export $$call"; exit 1; }; \
	done
	KR_SIGNIN=$(LTO_BUILD)/kr-signin KR_RESEND_GUARD=bound \
	  $(PYTHON) -m pytest -q -n $(E2E_WORKERS) -m "not slow and not traced" $(LTO_CASES)

$(UNBOUND_BUILD)/Makefile:
	cmake -S . -B $(UNBOUND_BUILD) $(LEG_CMAKE_FLAGS) -DKR_TLS_TAP=OFF $(CMAKE_FLAGS)

unbound-build: $(UNBOUND_BUILD)/Makefile
	+cmake --build $(UNBOUND_BUILD) $(BUILD_JOBS)

# Then the same cases with the ordinary build's tap passed by: an LD_AUDIT
# module (tests/tools/tap_bypass_audit.cpp) binds libcurl's three calls to
# libssl's own, which the program sees on its first connection.
unbound-test: $(call built,unbound-build) $(call built,build)
	KR_SIGNIN=$(UNBOUND_BUILD)/kr-signin KR_RESEND_GUARD=unbound \
	  $(PYTHON) -m pytest -q -n $(E2E_WORKERS) -m "not slow and not traced" $(ONE_ANSWER_CASES)
	KR_SIGNIN=$(BUILD)/kr-signin-bypassed KR_RESEND_GUARD=bypassed \
	  $(PYTHON) -m pytest -q -n $(E2E_WORKERS) -m "not slow and not traced" $(ONE_ANSWER_CASES)

$(ASAN_BUILD)/Makefile:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DKR_SANITIZE=ON -DKR_FUZZ=ON $(CMAKE_FLAGS)

# Builds kr_tests, kr-signin and the fuzz targets with ASan+UBSan (our libraries
# instrumented for the fuzzer's coverage too); the end-to-end suite can run
# $(ASAN_BUILD)/kr-signin. (A tree configured before the fuzz targets joined it
# is given them.)
asan-build: $(ASAN_BUILD)/Makefile
	@grep -qx 'KR_FUZZ:BOOL=ON' $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DKR_FUZZ=ON
	+cmake --build $(ASAN_BUILD) $(BUILD_JOBS)

# The sanitizer run leaves out the traced cases (ASan cannot run under valgrind or
# strace) and the slow ones, which wait out time limits the plain run covers.
asan: asan-unit asan-e2e

asan-unit: $(call built,asan-build)
	$(ASAN_ENV) $(ASAN_BUILD)/kr_tests

asan-e2e: $(call built,asan-build)
	$(ASAN_ENV) KR_SIGNIN=$(ASAN_BUILD)/kr-signin $(PYTHON) -m pytest -q -n $(E2E_WORKERS) -m "not traced and not slow" tests/e2e

fuzz-build: asan-build

# Each target for FUZZ_SECONDS; what it learns accumulates in $(FUZZ_BUILD)/corpus.
fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run $(FUZZ_BUILD) keep $(FUZZ_TARGETS)

# Short run of each target from the committed corpus and regressions; any crash fails.
fuzz-smoke: $(call built,fuzz-build)
	FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) tests/fuzz/run $(FUZZ_BUILD) fresh $(FUZZ_TARGETS)

install: build
	cmake --install $(BUILD)

$(ARM64_BUILD)/Makefile:
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKR_DEB_BUILDFLAGS=ON -DKR_BUILD_BENCH=OFF $(CMAKE_FLAGS)

# The product and kr_tests for arm64, with Debian's cross toolchain and arm64 libraries.
arm64-build: $(ARM64_BUILD)/Makefile
	+cmake --build $(ARM64_BUILD) $(BUILD_JOBS)

# The arm64 unit tests and end-to-end suite under qemu-aarch64 (kr-signin-emulated
# runs the arm64 program through it); valgrind and strace cannot trace through it.
# (The cases run as another user take a copy of both wherever the checkout is.)
arm64-test: arm64-unit arm64-e2e

arm64-unit: $(call built,arm64-build)
	qemu-aarch64-static -L / $(ARM64_BUILD)/kr_tests

arm64-e2e: $(call built,arm64-build)
	KR_SIGNIN=$(ARM64_BUILD)/kr-signin-emulated $(PYTHON) -m pytest -q -n $(E2E_WORKERS) -m "not traced" tests/e2e

# $(BUILD)/kr-signin_<version>_<arch>.deb and kr-signin-dbgsym_<version>_<arch>.deb
# with their .buildinfo and .changes (for this machine's architecture the source
# package too), made by dpkg-buildpackage from a copy of the source under
# $(BUILD) (scripts/build-package). CMAKE_FLAGS reach the package's CMake.
package:
	scripts/install-deps $(DEPS_PACKAGE)
	KR_CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) scripts/build-package $(ARCH) $(BUILD)

# Both architectures' packages, each built twice from copies of the source (at
# other paths, days, times of day, time zones and umasks) and compared byte for
# byte, then lintian, hardening-check and the extracted files; installs nothing.
package-check:
	JOBS=$(JOBS) scripts/check-package $(BUILD) $(NATIVE_ARCH) arm64

# The installed package's tests (debian/tests) on $(BUILD)'s package, which make
# package or make package-check builds: autopkgtest with its null runner installs
# it on this machine, then removes it (root only: otherwise it says so and skips), offline.
# The other suites run the build trees' programs by path, never one on PATH.
.PHONY: autopkgtest
autopkgtest:
	scripts/run-autopkgtest $(BUILD)

clean:
	rm -rf $(BUILD) $(ARM64_BUILD) $(ASAN_BUILD) $(LTO_BUILD) $(UNBOUND_BUILD) build-fuzz
