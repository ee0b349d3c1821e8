# Portolan: one entry point for setting up, building, testing and running.
#
#   make deps      install every Debian package the build and the tests need, test peers included
#                  (as root; otherwise print the apt-get command); CI calls it
#   make deps-run  install only what building and running the program need
#   make build     configure and build the plain tree (build/), tests and benchmarks included
#   make test      deps, then build and run every test in the plain tree and in the
#                  AddressSanitizer + UndefinedBehaviorSanitizer tree (build-asan/), then the
#                  runtime, configuration, platform and HTTP tests in the ThreadSanitizer tree
#                  (build-tsan/), then a bounded fuzz run of each fuzz target (build-fuzz/, clang)
#   make run       deps-run, then build only the program and portolan-reg (a new build/ is
#                  configured without tests and benchmarks), then run the program on the
#                  example configuration

SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Seconds per fuzz target: the twenty targets together stay near five minutes.
FUZZ_SECONDS ?= 15
CMAKE_FLAGS ?=
# One formatter version for everyone: another one formats some lines differently.
CLANG_FORMAT ?= clang-format-14
# CI builds the plain tree with warnings as errors.
ifdef CI
PLAIN_FLAGS := -DPORTOLAN_WERROR=ON
endif

# What building and running the program need: the compiler and build tools, the libraries, and
# for the example site the SQLite ODBC driver and the sqlite3 command that makes its database.
RUN_PACKAGES := cmake g++ make ninja-build pkg-config libsqlite3-dev libboost-context-dev \
	qt6-base-dev unixodbc-dev odbcinst libsqliteodbc libpam0g-dev libcrypt-dev libsodium-dev sqlite3
# Everything: the above, then the test and benchmark libraries, the tools and the test peers.
PACKAGES := $(RUN_PACKAGES) libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev \
	clang-format-14 curl wrk nginx xvfb xauth
PACKAGES += locales-all   # a decimal-comma locale for the number tags' tests
PACKAGES += libssl-dev libdigest-md2-perl python3-cryptography-vectors   # the toolkit's oracles
PACKAGES += postgresql odbc-postgresql   # the database tests: a PostgreSQL server of their own, its ODBC driver
PACKAGES += lighttpd   # bench/cgi.sh: the CGI peer
PACKAGES += openssl   # the toolkit tests run the openssl command; the proxy tests make their TLS peer's certificate
PACKAGES += python3-aiosmtpd   # the mail tag's tests: the SMTP peer
PACKAGES += openssh-client openssh-server   # remote administration: ssh, and the tests' own sshd on 127.0.0.1
PACKAGES += firefox-esr   # the chat's real-browser test (tests/browser, puppeteer-core from npm)
# The benchmarks' own peers (bench/templates.sh: PHP under php-fpm), installed by `make bench-deps`,
# not by deps (so neither `make run` nor CI installs them).
BENCH_PACKAGES := php8.2-fpm php8.2-sqlite3
# Node and npm for that test come from Debian only where no node is installed: a machine may
# carry another build of node that bundles npm and conflicts with Debian's npm package.
NODE_PACKAGES := nodejs npm

# The test executables the ThreadSanitizer tree builds and runs: the server's threads, fibers and
# locks, the configuration's reloads, the HTTP service under load, the chat's pages, posts
# and stop, and the database thread's queue with the pages that wait on it.
TSAN_TESTS := test_base test_server test_fibers test_config test_http test_platform test_services_chat \
              test_tags_odbc
# The soak test's length in the ThreadSanitizer tree (seconds; the plain tree runs it for 20).
TSAN_SOAK_SECONDS ?= 20
empty :=
space := $(empty) $(empty)
TSAN_LABELS := ^($(subst $(space),|,$(TSAN_TESTS)))$$

.PHONY: all deps deps-run bench-deps build build-asan build-tsan build-fuzz test test-plain test-asan \
	test-tsan fuzz \
	run clean format format-check

all: build

# install-packages LIST: installs the packages of LIST that are missing (as root), or names the
# apt-get command that would.
define install-packages
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -z "$$missing" ]; then echo "deps: all packages present"; \
	elif [ "$$(id -u)" = 0 ]; then \
	  echo "deps: installing$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	else \
	  echo "deps: missing packages; run as root:"; \
	  echo "  apt-get update && apt-get install -y$$missing"; exit 1; \
	fi
endef

deps-run:
	$(call install-packages,$(RUN_PACKAGES))

deps:
	$(call install-packages,$(PACKAGES))
	@if ! command -v npm > /dev/null; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "deps: installing $(NODE_PACKAGES)"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $(NODE_PACKAGES) \
	      || echo "deps: no npm; the browser test will be skipped"; \
	  else echo "deps: no npm; run as root: apt-get install -y $(NODE_PACKAGES)"; fi; \
	fi
	@if command -v npm > /dev/null && [ ! -d tests/browser/node_modules/puppeteer-core ]; then \
	  echo "deps: installing puppeteer-core for tests/browser (no browser is downloaded)"; \
	  cd tests/browser && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --silent; \
	fi

bench-deps:
	@missing=""; \
	for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -z "$$missing" ]; then echo "bench-deps: all packages present"; \
	elif [ "$$(id -u)" = 0 ]; then \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	else echo "bench-deps: run as root: apt-get install -y$$missing"; exit 1; fi

build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PLAIN_FLAGS) $(CMAKE_FLAGS)

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORTOLAN_SANITIZE=ON \
	  -DPORTOLAN_BENCH=OFF -DPORTOLAN_UI=ON $(CMAKE_FLAGS)

build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTOLAN_TSAN=ON \
	  -DPORTOLAN_BENCH=OFF -DPORTOLAN_UI=OFF $(CMAKE_FLAGS)

build-fuzz/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DPORTOLAN_FUZZ=ON $(CMAKE_FLAGS)

# A tree that `make run` configured without tests and benchmarks gets them back here.
build: build/build.ninja
	@if grep -q '^PORTOLAN_TESTS:BOOL=OFF' build/CMakeCache.txt; then \
	  cmake -S . -B build -DPORTOLAN_TESTS=ON -DPORTOLAN_BENCH=ON; fi
	cmake --build build -j $(JOBS)

build-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

build-tsan: build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)

build-fuzz: build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)

test-plain: build
	ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 300

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 600

# Any report fails the test; tests/tsan.supp lists the false positives it cannot avoid. The
# sanitizer leaves SIGSEGV alone, so the fiber guard-page test sees the fault it provokes.
test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=1:handle_segv=0:second_deadlock_stack=1:history_size=4:suppressions=$(CURDIR)/tests/tsan.supp" \
	PORTOLAN_SOAK_SECONDS=$(TSAN_SOAK_SECONDS) \
	ctest --test-dir build-tsan -j $(JOBS) --output-on-failure --timeout 600 \
	  -L '$(TSAN_LABELS)'

# Each fuzz target runs for FUZZ_SECONDS on its own corpus directory and stops by itself.
fuzz: build-fuzz
	@set -e; shopt -s nullglob; for f in build-fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; \
	  seeds=""; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    build-fuzz/corpus/$$name $$seeds; \
	done

test: deps
	$(MAKE) format-check
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz

# The program, portolan-reg and nothing else; an existing tree keeps its options.
run: deps-run
	@[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=OFF $(PLAIN_FLAGS) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target portolan portolan-reg
	@bash app/run.sh build

format:
	$(CLANG_FORMAT) -i $$(git ls-files '*.h' '*.cc')

# Fails, naming the lines, where a source differs from what .clang-format makes of it.
format-check:
	@$(CLANG_FORMAT) --style=file --dry-run --Werror $$(git ls-files '*.h' '*.cc') \
	  && echo "format-check: every source is formatted" \
	  || { echo "format-check: not formatted (make format)"; exit 1; }

clean:
	rm -rf build build-asan build-tsan build-fuzz
