# Corvina Packed Query - the two everyday commands:
#   make run   installs what is missing, builds, runs the bundled demo
#   make test  installs what is missing, builds, starts the test servers, runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
SERVERS ?= $(CURDIR)/$(BUILD)/test-servers

.PHONY: all deps build run test bench clean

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

bench: build
	@./bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
