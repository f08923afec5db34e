# Two builds: the platform-free core natively (tests under sanitizers, benchmarks)
# and the i686 Windows module with its test programs, run under Wine.
BUILD      ?= build
NATIVE     := $(BUILD)/native
BENCHDIR   := $(BUILD)/bench
WINBUILD   := $(BUILD)/win
JOBS       ?= $(shell nproc)
export WINEPREFIX := $(abspath $(BUILD))/wineprefix
export WINEDEBUG  := -all
export WINEDLLOVERRIDES := mscoree,mshtml=;winedbg.exe=d

.PHONY: all deps native win test test-native test-win test-dist bench demo dist clean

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

# The distribution archive, installed in a fresh prefix of its own.
test-dist: dist
	sh tools/dist-test.sh $(BUILD)/dist/KRXMtnFX-$(VERSION)-win32.zip $(BUILD)/dist-test $(WINBUILD)/bin/krx_install_check.exe

test: test-native test-win test-dist

bench: deps
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DKRX_BENCH=ON >/dev/null
	cmake --build $(BENCHDIR) -j $(JOBS) --target krx_bench
	$(BENCHDIR)/bench/krx_bench --benchmark_counters_tabular=true

VERSION = $(shell sed -n 's/^\#define KRX_VERSION_NUMBER L"\(.*\)"$$/\1/p' win/module/version.h)

dist: win
	sh tools/dist.sh $(WINBUILD)/bin $(BUILD)/dist

demo: win
	sh tools/wine-run.sh wine $(WINBUILD)/bin/krx_demo.exe $(BUILD)/demo

clean:
	rm -rf $(BUILD)
