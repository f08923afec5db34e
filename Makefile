# Three builds: the platform-free core natively (tests under sanitizers, benchmarks)
# and the Windows module with its test programs for i686 and for x86-64, from the
# same sources, run under Wine in one WoW64 prefix.
BUILD      ?= build
NATIVE     := $(BUILD)/native
BENCHDIR   := $(BUILD)/bench
BENCHWIN   := $(BUILD)/bench-win
WINBUILD   := $(BUILD)/win
WIN64BUILD := $(BUILD)/win64
HOSTBUILD  := $(BUILD)/hosts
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

.PHONY: all deps native win test test-native test-win test-dist bench bench-win bench-win-build bench-smoke demo dist clean hosts test-hosts bench-peers fuzz fuzz-build test-fuzz tsan soak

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

# The Linux hosts (krxfx, the GStreamer plugin) in a build of their own: no
# sanitizers, since the plugin is loaded into GStreamer's own programs.
hosts: deps
	cmake -S . -B $(HOSTBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRX_HOSTS=ON -DKRX_WIN_BUILD=$(abspath $(WINBUILD)) >/dev/null
	cmake --build $(HOSTBUILD) -j $(JOBS) -- --no-print-directory -s

test-hosts: hosts
	ctest --test-dir $(HOSTBUILD) --output-on-failure -j $(JOBS)

test: test-native test-win test-hosts test-fuzz tsan test-dist bench-smoke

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

# The distribution archive, installed in a fresh prefix of its own, where both
# modules are registered side by side.
test-dist: dist
	sh tools/dist-test.sh $(BUILD)/dist/KRXMtnFX-$(VERSION)-win32.zip $(BUILD)/dist-test $(WINBUILD)/bin $(WIN64BUILD)/bin

bench: deps
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DKRX_BENCH=ON >/dev/null
	cmake --build $(BENCHDIR) -j $(JOBS) --target krx_bench
	$(BENCHDIR)/bench/krx_bench --benchmark_counters_tabular=true

# The same kernels cross-built for i686 and timed under Wine; BENCH_FILTER picks
# cases by a part of their name.
bench-win: bench-win-build
	sh tools/wine-run.sh wine $(BENCHWIN)/bin/krx_bench_win.exe $(BENCH_FILTER)

bench-win-build: deps
	cmake -S . -B $(BENCHWIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release -DKRX_BENCH=ON >/dev/null
	cmake --build $(BENCHWIN) -j $(JOBS) --target krx_bench_win

# One short round of every i686 case on small frames, one thread and one per
# processor, so the benchmark drivers keep building and running.
bench-smoke: bench-win-build
	sh tools/wine-run.sh wine $(BENCHWIN)/bin/krx_bench_win.exe --smoke

VERSION = $(shell sed -n 's/^\#define KRX_VERSION_NUMBER L"\(.*\)"$$/\1/p' win/module/version.h)

dist: win win64
	sh tools/dist.sh $(WINBUILD)/bin $(WIN64BUILD)/bin $(BUILD)/dist

demo: win hosts
	sh tools/wine-run.sh wine $(WINBUILD)/bin/krx_demo.exe $(BUILD)/demo
	$(HOSTBUILD)/hosts/cli/krxfx fire $(BUILD)/demo/input.avi $(BUILD)/demo/krxfx_fire.mp4 \
	    --set ShowBackground=1 --set Threshold=20
	@echo "krxfx output: $(abspath $(BUILD))/demo/krxfx_fire.mp4"

# Each krx element against its nearest plugins-good effect, same pipeline shape.
bench-peers: hosts
	sh hosts/bench/bench_peers.sh $(HOSTBUILD)

clean:
	rm -rf $(BUILD)
