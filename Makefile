# Two commands for a new user: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
FUZZ_SEED ?= 1
JOBS      ?= $(shell nproc)
# Extra CMake options for every configure, e.g. CMAKE_FLAGS=-DVLM_WERROR=ON
# (what CI passes). build/ takes them when it is first configured.
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench asan tsan fuzz clean format format-check

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/orvellan

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The benchmarks only (the target `benches`); bench_lexicon drives the
# windows on Qt's offscreen platform.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLM_BUILD_BENCH=ON -DVLM_BUILD_GUI=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target benches
	@set -e; for b in $(BENCH_DIR)/bin/bench_*; do echo "== $$b"; QT_QPA_PLATFORM=offscreen $$b; done

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLM_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# The whole suite under ThreadSanitizer (the sessions, the container's writer
# thread, the catalog's unlock thread, the page manager, two processes); any
# report fails its test. The Qt program is left out: Qt is not instrumented.
# scripts/tsan.supp holds the suppressions, each with its reason.
TSAN_OPTIONS_ALL = halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_TSAN=ON -DVLM_BUILD_GUI=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

# The fuzzing harnesses (clang, libFuzzer with ASan and UBSan), each run for
# FUZZ_SECONDS (or FUZZ_RUNS inputs from seed FUZZ_SEED, the same inputs on
# every run); fails on any finding. FUZZ_TARGETS picks harnesses.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_FUZZ=ON -DVLM_BUILD_GUI=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_SEED=$(FUZZ_SEED) bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_TARGETS)

# The C++ sources under the code format of .clang-format (other files, e.g.
# tests/sql/logic/*.test, are not formatted). format-check changes nothing and
# fails when a file differs from the format.
FORMAT_FILES = find app engine components platform tools tests bench fuzz -name '*.h' -o -name '*.cpp'

format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check: deps
	$(FORMAT_FILES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR)
