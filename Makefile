# Top-level driver. `make test` and `make demo` do all set-up on a fresh Debian 12 machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
# The tests that start threads, run again under ThreadSanitizer.
TSAN_CORE_FILTER ?= ThreadPool*:WorkerPool*:SmartTimer*:WorkerQueue*:TimerService*
TSAN_VM_FILTER ?= *ThreadsTest*
# ThreadSanitizer cannot map its shadow memory on kernels with high address
# randomisation; running without randomisation (where allowed) avoids that.
NO_ASLR := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps configure build asan tsan fuzz test bench demo clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON

configure: $(BUILD)/build.ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_TSAN=ON

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_core_base test_runtime_base test_runtime_vm
	$(NO_ASLR) $(TSAN_BUILD)/bin/test_core_base --gtest_filter='$(TSAN_CORE_FILTER)' --gtest_brief=1
	$(NO_ASLR) $(TSAN_BUILD)/bin/test_runtime_base --gtest_brief=1
	$(NO_ASLR) $(TSAN_BUILD)/bin/test_runtime_vm --gtest_filter='$(TSAN_VM_FILTER)' --gtest_brief=1

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON

# Every fuzz target runs a few seconds over its seed corpus.
fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	scripts/run-fuzz $(FUZZ_BUILD)

test: build asan
	cd $(BUILD) && ctest $(CTEST_FLAGS)
	scripts/run-unit-tests $(ASAN_BUILD) $(JOBS)
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory fuzz

# Every benchmark program under $(BUILD)/bench, one after the other (each
# prints its figures against a reference measured in the same run).
bench: build
	@scripts/install-bench-deps
	@set -e; for b in $(BUILD)/bench/*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# Installs what is missing, builds, compiles examples/hello.brs into a
# Linux executable and runs it.
demo: build
	$(BUILD)/bin/brask -ce examples/hello.brs -o $(BUILD)/hello
	./$(BUILD)/hello

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
