# Corvina Packed Query - the two everyday commands:
#   make run   installs what is missing, builds, runs the bundled demo
#   make test  installs what is missing, builds, starts the test servers, runs every test
#   make package  the Debian package (build/package/corvina-pkq_*.deb)
#   make check-sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#                        (in build-sanitize; no benchmarks)
BUILD ?= build
JOBS ?= $(shell nproc)
SERVERS ?= $(CURDIR)/$(BUILD)/test-servers
SANITIZE_BUILD ?= build-sanitize
# LeakSanitizer stays on: the one-time allocations of Qt, its plugins and the database client
# libraries are still reachable at exit and are not reported, so no suppressions are needed. An
# undefined-behaviour report ends the program with a stack trace.
SANITIZE_ASAN_OPTIONS ?= detect_leaks=1:check_initialization_order=1:strict_init_order=1
SANITIZE_UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all deps build run test package check-sanitize bench clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./scripts/run-demo.sh $(BUILD)

test: build
	@./scripts/run-tests.sh $(BUILD) $(SERVERS)

package: build
	@cmake --build $(BUILD) --target package

# The sanitizer build optimises at -O1 with line tables only: far quicker to compile than -O2 -g,
# and the reports still name the source lines. Every test and every program the tests start
# (pkqtool, corvina-pkq) comes from this build folder.
check-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
		-DPKQ_SANITIZE=ON -DPKQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=$(SANITIZE_ASAN_OPTIONS) UBSAN_OPTIONS=$(SANITIZE_UBSAN_OPTIONS) \
		./scripts/run-tests.sh $(SANITIZE_BUILD) $(CURDIR)/$(SANITIZE_BUILD)/test-servers

bench: build
	@./bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
