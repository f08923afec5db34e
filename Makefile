# Three builds: the platform-free core natively (tests under sanitizers, benchmarks)
# and the Windows module with its test programs for i686 and for x86-64, from the
# same sources, run under Wine in one WoW64 prefix.
BUILD      ?= build
NATIVE     := $(BUILD)/native
BENCHDIR   := $(BUILD)/bench
WINBUILD   := $(BUILD)/win
WIN64BUILD := $(BUILD)/win64
JOBS       ?= $(shell nproc)
export WINEPREFIX := $(abspath $(BUILD))/wineprefix
export WINEDEBUG  := -all
export WINEDLLOVERRIDES := mscoree,mshtml=;winedbg.exe=d

.PHONY: all deps native win test test-native test-win bench demo clean

all: native win win64

deps:
	@sh tools/deps.sh

native: deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRX_SANITIZE=ON >/dev/null
	cmake --build $(NATIVE) -j $(JOBS) -- --no-print-directory -s

win: deps
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS) -- --no-print-directory -s

.PHONY: win64 prefix

# The x86-64 build's comparison test runs the i686 build's programs too.
win64: deps
	cmake -S . -B $(WIN64BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DKRX_I686_BUILD=$(abspath $(WINBUILD)) >/dev/null
	cmake --build $(WIN64BUILD) -j $(JOBS) -- --no-print-directory -s

# A prefix made before the x86-64 build is 32-bit only: make it anew.
prefix:
	@grep -qs '^#arch=win64' $(WINEPREFIX)/system.reg || rm -rf $(WINEPREFIX)
demo: prefix

test-native: native
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

# Both builds under one wineserver; the second runs even when the first fails.
test-win: win win64 prefix
	sh tools/wine-run.sh sh -c 'status=0; \
	    ctest --test-dir $(WINBUILD) --output-on-failure || status=1; \
	    ctest --test-dir $(WIN64BUILD) --output-on-failure || status=1; exit $$status'

test: test-native test-win

bench: deps
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DKRX_BENCH=ON >/dev/null
	cmake --build $(BENCHDIR) -j $(JOBS) --target krx_bench
	$(BENCHDIR)/bench/krx_bench --benchmark_counters_tabular=true

demo: win
	sh tools/wine-run.sh wine $(WINBUILD)/bin/krx_demo.exe $(BUILD)/demo

clean:
	rm -rf $(BUILD)
