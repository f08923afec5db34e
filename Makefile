# Two builds: the platform-free core natively (tests under sanitizers, benchmarks)
# and the i686 Windows module with its test programs, run under Wine.
BUILD      ?= build
NATIVE     := $(BUILD)/native
BENCHDIR   := $(BUILD)/bench
WINBUILD   := $(BUILD)/win
FUZZBUILD  := $(BUILD)/fuzz
TSANBUILD  := $(BUILD)/tsan
FUZZ_RUNS  ?= 1000000
FUZZ_SMOKE_RUNS ?= 100000
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
JOBS       ?= $(shell nproc)
export WINEPREFIX := $(abspath $(BUILD))/wineprefix
export WINEDEBUG  := -all
export WINEDLLOVERRIDES := mscoree,mshtml=;winedbg.exe=d

.PHONY: all deps native win test test-native test-win bench demo clean fuzz fuzz-build test-fuzz tsan soak

all: native win

deps:
	@sh tools/deps.sh

native: deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRX_SANITIZE=ON >/dev/null
	cmake --build $(NATIVE) -j $(JOBS) -- --no-print-directory -s

win: deps
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS) -- --no-print-directory -s

test-native: native
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-win: win
	sh tools/wine-run.sh ctest --test-dir $(WINBUILD) --output-on-failure

test: test-native test-win test-fuzz tsan

# libFuzzer targets of the core (clang): `make fuzz` runs each for FUZZ_RUNS
# inputs or FUZZ_SECONDS, whichever ends first, `make test` for a short pass.
fuzz-build: deps
	cmake -S fuzz -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) -- --no-print-directory -s

fuzz: fuzz-build
	sh fuzz/run.sh $(FUZZBUILD) $(FUZZ_RUNS) -max_total_time=$(FUZZ_SECONDS)

test-fuzz: fuzz-build
	sh fuzz/run.sh $(FUZZBUILD) $(FUZZ_SMOKE_RUNS) -seed=1 -max_total_time=$(FUZZ_SMOKE_SECONDS)

# Race checks under ThreadSanitizer: application-thread calls against frames.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRX_TSAN=ON >/dev/null
	cmake --build $(TSANBUILD) -j $(JOBS) -- --no-print-directory -s
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir $(TSANBUILD) --output-on-failure -j $(JOBS)

# Every filter through 1,000 run/pause/stop cycles and 50 reconnections under Wine.
soak: win
	sh tools/wine-run.sh wine $(WINBUILD)/bin/krx_soak.exe --cycles=1000 --reconnections=50

bench: deps
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DKRX_BENCH=ON >/dev/null
	cmake --build $(BENCHDIR) -j $(JOBS) --target krx_bench
	$(BENCHDIR)/bench/krx_bench --benchmark_counters_tabular=true

demo: win
	sh tools/wine-run.sh wine $(WINBUILD)/bin/krx_demo.exe $(BUILD)/demo

clean:
	rm -rf $(BUILD)
