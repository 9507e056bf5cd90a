# Quick start: `make run` builds the program and runs it on the demo data;
# `make test` builds and runs the whole test suite. Both install what they need.

DEMO_DB := build/demo/demo.db

.PHONY: all deps build run test test-asan bench clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	./build/release/bin/parlaverse -h

test: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	scripts/run-tests build/debug

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	scripts/run-tests build/asan

clean:
	rm -rf build
