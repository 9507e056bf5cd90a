# Quick start: `make run` builds the program and runs it on the demo data;
# `make test` builds and runs the whole test suite. Both install what they need.

DEMO_DB := build/demo/demo.db
DEMO_EXPORT := build/demo/export

.PHONY: all deps build build-run run test test-asan test-tsan bench clean install

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

# Only what running needs (the program, its resources, the generator of the
# demo data): the tests and benchmarks are left to `make test` and `make bench`.
build-run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target parlaverse_runtime

# PREFIX=/usr/local by default; PREFIX=~/.local installs for one user.
PREFIX ?= /usr/local
install: build-run
	cmake --install build/release --prefix $(PREFIX)

# The demo database is generated once (parlaverse-gen is built with the
# program), every chat of it is exported to HTML afresh into $(DEMO_EXPORT),
# and then the database opens in the program's window when there is a
# display to show it on; without one, the last lines say how to look at it.
run: build-run
	@test -f $(DEMO_DB) || ./build/release/bin/parlaverse-gen --preset demo --seed 1 -o $(DEMO_DB)
	@rm -rf $(DEMO_EXPORT)
	@./build/release/bin/parlaverse --no-terminal export -t html -o $(DEMO_EXPORT) $(DEMO_DB) >/dev/null
	@echo "make run: the demo's chats are exported as HTML pages in $$(ls -d $(DEMO_EXPORT)/*/ | head -n 1)"
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "make run: opening $(DEMO_DB) in the window."; \
	  ./build/release/bin/parlaverse $(DEMO_DB); \
	else \
	  echo "make run: no display to show the window on. The demo database is $(DEMO_DB);"; \
	  echo "make run: on a display, open it with: ./build/release/bin/parlaverse $(DEMO_DB)"; \
	fi

test: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	scripts/run-tests build/debug

# The window tests under the thread sanitizer (tests/tsan.supp leaves out
# the libraries built without it).
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target gui_tests
	scripts/run-tests build/tsan -L gui

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	scripts/run-tests build/asan

bench: deps
	bench/run

clean:
	rm -rf build
