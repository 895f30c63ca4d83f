# Entry points of the project.
#   make demo   build and run the main job on the embedded SQLite engine
#   make test   install what is missing, build, run every test, then the
#               same suite again under AddressSanitizer and UBSan, then
#               the 32-bit Windows DLLs (build-win32/) and their tests
#               under Wine, then the thread stress tests under
#               ThreadSanitizer
#   make test-win32  the Windows part alone
#   make build  configure and build only
#   make bench  build in Release (build-bench/) and run the benchmarks
#               (with the ODBC export on a private MariaDB server);
#               BENCH_ARGS=--quick for a short trial run
#   make bench-postgres  the same for paging a PostgreSQL result
#   make bench-oltp  short transactions on a private PostgreSQL server,
#               beside pgbench (also part of make bench)
#   make bench-odbc  the ODBC export alone, then short lookups and
#               updates on MariaDB beside its C client library
#   make bench-client  the client library's forward-scan memory benchmark
#   make bench-python  reading rows from Python (tarvix.dbapi, Session)
#               beside Python's sqlite3 module
#   make test-tsan  the thread stress tests under ThreadSanitizer
#               (build-tsan/); part of make test
#   make install  build in Release (build-release/, no tests, asserts
#               compiled out) and install stripped (PREFIX, default
#               /usr/local; DESTDIR is honoured): the libraries, headers,
#               tarvsh, man pages, tarvcalt.pc, the CMake package, LICENSE
#   make uninstall  remove what the last make install installed (listed
#               in build-release/installed-files.txt)
#   make deb    build in Release for /usr (build-deb/) and make the Debian
#               packages libtarvcalt0, libtarvcalt-dev and tarvsh in
#               build-deb/packages/
#   make dist-win32  build the Windows tree and its zip for Windows
#               developers, build-win32/tarvix-VERSION-win32.zip
#   make fuzz   build the libFuzzer targets with clang (build-fuzz/) and run
#               them all at once, each for FUZZ_SECONDS (default 60) on
#               FUZZ_JOBS workers over its seeds (FUZZ_TARGETS=NAME ...
#               runs only those); new inputs go to build-fuzz/corpus*,
#               crashes to build-fuzz/artifacts*
BUILD ?= build
SAN_BUILD ?= build-san
BENCH_BUILD ?= build-bench
WIN_BUILD ?= build-win32
RELEASE_BUILD ?= build-release
DEB_BUILD ?= build-deb
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
BENCH_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps build build-san build-win32 build-tsan build-fuzz test test-plain \
  test-san test-win32 test-tsan fuzz demo bench bench-client bench-postgres bench-odbc bench-oltp \
  bench-python clean install uninstall deb dist-win32 bench-odbc-oltp-build

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# What is installed and packaged is built in Release, in trees of its own
# without tests: the test tree build/ keeps its asserts and debugging
# information.  cmake --install takes DESTDIR from the environment.
install:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --strip
	sed 's|^|$(if $(DESTDIR),$(abspath $(DESTDIR)))|' $(RELEASE_BUILD)/install_manifest.txt \
	  >$(RELEASE_BUILD)/installed-files.txt

# installed-files.txt is CMake's install_manifest.txt with the DESTDIR of
# that install in front of every path.
uninstall:
	cmake -DMANIFEST=$(RELEASE_BUILD)/installed-files.txt -P cmake/TarvixUninstall.cmake

# The packages' libraries go to Debian's multiarch folder, which
# GNUInstallDirs chooses for the prefix /usr.
deb:
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -rf $(DEB_BUILD)/packages
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/packages/*.deb

build-san:
	cmake -S . -B $(SAN_BUILD) -DTARV_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: build-san
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Cross-compiled with mingw-w64 (cmake/i686-w64-mingw32.cmake); the tests
# run the DLLs under Wine in a prefix inside $(WIN_BUILD).
build-win32:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
	cmake --build $(WIN_BUILD) -j $(JOBS)

dist-win32: build-win32
	@ls $(WIN_BUILD)/tarvix-*-win32.zip

test-win32: build-win32
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)

build-tsan:
	cmake -S . -B $(TSAN_BUILD) -DTARV_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

test: deps
	$(MAKE) test-plain
	$(MAKE) test-san
	$(MAKE) test-win32
	$(MAKE) test-tsan

# The libFuzzer build: clang, without the PostgreSQL engine (a fuzzed
# parameter text must never reach the network); every fuzz target.
build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DTARV_FUZZ=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: deps build-fuzz
	bash tests/fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

demo: deps build
	@bash scripts/demo.sh $(BUILD)

# The bench build is a Release build with debug information added (-g
# changes no code): the instructions table reads each cost's source file.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvbench tarvclnt_scan tarvsh tarvbench_odbc \
	  tarvbench_oltp
	$(MAKE) --no-print-directory bench-odbc-oltp-build
	bash bench/run.sh $(BENCH_BUILD) $(BENCH_ARGS)
	bash bench/client-scan.sh $(BENCH_BUILD)
	bash bench/run-odbc.sh $(BENCH_BUILD) $(BENCH_ARGS)
	bash bench/run-oltp.sh $(BENCH_BUILD) $(BENCH_ARGS)

bench-client: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvclnt_scan
	bash bench/client-scan.sh $(BENCH_BUILD)

# Exporting one million rows through the ODBC engine: beside the mariadb
# client on a private MariaDB server, and beside the native SQLite engine;
# then short lookups and updates on MariaDB beside its C client library.
bench-odbc: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvbench_odbc tarvsh
	$(MAKE) --no-print-directory bench-odbc-oltp-build
	bash bench/run-odbc.sh $(BENCH_BUILD) $(BENCH_ARGS)

# The short transactions' program, where MariaDB's C client library is
# installed (the configure names it only then).
bench-odbc-oltp-build:
	@if grep -q "^TARV_MARIADB_C_FOUND:INTERNAL=1" $(BENCH_BUILD)/CMakeCache.txt 2>/dev/null; then \
	  cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvbench_odbc_oltp; fi

# Paging one million PostgreSQL rows: query to memory beside psql's COPY.
bench-postgres: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvbench_pg
	bash bench/run-postgres.sh $(BENCH_BUILD) $(BENCH_ARGS)

# Short transactions (lookups, updates) through the PostgreSQL engine on a
# private server, 1 and 8 clients, beside pgbench with the same
# transactions as custom scripts.
bench-oltp: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvbench_oltp tarvsh
	bash bench/run-oltp.sh $(BENCH_BUILD) $(BENCH_ARGS)

# Reading one million rows from Python: the package installed with pip into
# a private environment of the bench build, beside Python's sqlite3 module.
bench-python: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARV_BENCH=ON \
	  -DTARV_TESTS=OFF -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvcalt tarvcalt_static
	bash bench/run-python.sh $(BENCH_BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(WIN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) \
	  $(RELEASE_BUILD) $(DEB_BUILD)
