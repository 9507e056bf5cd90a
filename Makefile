# Quick start: `make run` builds the program and runs it on the demo data;
# `make test` builds and runs the whole test suite. Both install what they need.

DEMO_DB := build/demo/demo.db
DEMO_EXPORT := build/demo/export

.PHONY: all deps build build-run run test test-asan bench clean install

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
# program), and every chat of it is exported to HTML afresh into
# $(DEMO_EXPORT). Until the graphical program exists, parlaverse ends with
# status 1 after its help and a note; that is no failure of `make run`.
run: build-run
	@test -f $(DEMO_DB) || ./build/release/bin/parlaverse-gen --preset demo --seed 1 -o $(DEMO_DB)
	@rm -rf $(DEMO_EXPORT)
	@./build/release/bin/parlaverse --no-terminal export -t html -o $(DEMO_EXPORT) $(DEMO_DB) >/dev/null
	@status=0; ./build/release/bin/parlaverse $(DEMO_DB) || status=$$?; \
	if [ $$status -eq 1 ]; then \
	  echo; echo "make run: the graphical program is not built yet; the demo database is $(DEMO_DB)."; \
	elif [ $$status -ne 0 ]; then exit $$status; fi
	@echo "make run: the demo's chats are exported as HTML pages in $$(ls -d $(DEMO_EXPORT)/*/ | head -n 1)"

test: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	scripts/run-tests build/debug

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	scripts/run-tests build/asan

bench: deps
	bench/run

clean:
	rm -rf build
