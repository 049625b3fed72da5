# Top-level driver. `make test` and `make demo` do all set-up on a fresh Debian 12 machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
# One clang build with AddressSanitizer and UBSan serves the checked unit
# tests and the libFuzzer targets.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# What runs again under ThreadSanitizer: the unit-test programs of the
# folders whose code starts threads (and the language service, which hosts
# call from their own threads), and every program of tests/programs that
# uses Thread, packed into a shell built with the checker.
TSAN_TESTS ?= test_core_base test_runtime_base test_runtime_vm test_runtime_native test_runtime_natives test_sense test_runtime_debug
# Left out there: the JSON suite, whose timing checks mean nothing under the
# checker, and the single-threaded tests that would take most of the time
# and give the checker nothing to look at (randomised traffic, chains and
# trees a hundred thousand to a million deep, the language service's 200
# analyses in a row); every one of them runs in the plain and the address
# checker's builds.
TSAN_SKIP ?= Json.*:NyVarPool.RandomTraffic*:NyRbTree.Random*:NyFormat.DigitsAgree*:SenseTest.AlternatingAnalyses*:Chains/DeepGraphTest.*:MapTree.RandomInserts*:KDomNodeNatives.LongChains*:JsonHooks.DeepDocument*:DirectPathTest.ReferenceMoves*
TSAN_PROGRAMS ?= $(shell grep -lw Thread tests/programs/*.brs)
# ThreadSanitizer cannot map its shadow memory on kernels with high address
# randomisation; running without randomisation (where allowed) avoids that.
NO_ASLR := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps configure build asan tsan tsan-build tsan-test fuzz fuzz-build fuzz-run test bench demo clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON -DQUARN_FUZZ=ON

configure: $(BUILD)/build.ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# What runs there: the unit-test programs (with the shells and brask that
# some of them run) and the fuzz targets; the tools, the language service's
# shared library and its C host are checked in the plain build only.
asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests fuzz_all

# clang, as for the address checker: it compiles this unoptimised checked
# build about a third faster than gcc (which builds and checks build/).
$(TSAN_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_TSAN=ON

tsan: tsan-build
	$(MAKE) --no-print-directory tsan-test

# The shell tests of test_runtime_vm run all four shells of the checked build.
tsan-build: deps $(TSAN_BUILD)/build.ninja $(BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS) brvl brvld brvm brvmd
	@# The plain brask packs the programs: beside the checked shells it
	@# finds and uses those.
	cmake --build $(BUILD) -j $(JOBS) --target brask
	cp $(BUILD)/bin/brask $(TSAN_BUILD)/bin/brask

tsan-test:
	GTEST_FILTER='-$(TSAN_SKIP)' $(NO_ASLR) scripts/run-unit-tests $(TSAN_BUILD) $(JOBS) $(TSAN_TESTS)
	@set -e; for p in $(TSAN_PROGRAMS); do \
	  $(NO_ASLR) sh tests/tools/run_program.sh $(TSAN_BUILD)/bin/brask $$p $(TSAN_BUILD)/programs; done

# Every fuzz target runs a few seconds over its seed corpus, two at a time.
fuzz: fuzz-build
	$(MAKE) --no-print-directory fuzz-run

fuzz-build: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzz_all

fuzz-run:
	scripts/run-fuzz $(ASAN_BUILD)

# The unit tests run one process per program, as in the checked builds: a
# process per test case (what plain `ctest` does) costs more in starting
# the programs than most cases take to run.  ctest runs everything else.
test: build asan
	cd $(BUILD) && ctest $(CTEST_FLAGS) -LE unit
	scripts/run-unit-tests $(BUILD) $(JOBS)
	scripts/run-unit-tests $(ASAN_BUILD) $(JOBS)
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory fuzz

# Every benchmark program under $(BUILD)/bench, one after the other (each
# prints its figures against a reference measured in the same run).
bench: build
	@scripts/install-bench-deps
	cmake --build $(BUILD) -j $(JOBS) --target bench_all
	@set -e; for b in $(BUILD)/bench/*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# Installs what is missing, builds what the demo runs (brask and the shell
# it packs), compiles examples/hello.brs into a Linux executable and runs it.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target brask brvl
	$(BUILD)/bin/brask -ce examples/hello.brs -o $(BUILD)/hello
	./$(BUILD)/hello

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
