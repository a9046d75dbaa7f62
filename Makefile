# Front door of the build; each target wraps a CMake preset.
JOBS ?= $(shell nproc)
# Tests at once under make test: twice the processors, since
# many of them spend their time waiting for a peer, a server or the disk.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))

.PHONY: run gui test bench tsan fuzz clean

# The program's main job: a Release build of the programs only (no tests,
# no benchmarks; ccache when installed), then the stand-in server started
# on a free port, two incremental backups of a sample tree through the
# client's own code and its restore elsewhere, compared with the source,
# and last qelgui signed on to the same stand-in under Xvfb, its pictures'
# paths printed (tools/backuprun/demo.sh).
run:
	cmake --preset run >/dev/null
	cmake --build --preset run -j$(JOBS)
	tools/backuprun/demo.sh build/run/bin

# qelgui on the user's display, signed on to a stand-in server of its own
# (tools/gui/gui.sh).
gui:
	cmake --preset run >/dev/null
	cmake --build --preset run -j$(JOBS) --target qelgui qelserver
	tools/gui/gui.sh build/run/bin

# Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) and every test.
test:
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)
	ctest --preset asan -j$(TEST_JOBS)

# ThreadSanitizer build of the same tests (not part of CI).
tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j$(JOBS)
	ctest --preset tsan -j$(JOBS)

# Release build of the benchmarks, each run beside the tool it is measured against.
bench:
	cmake --preset release
	cmake --build --preset release -j$(JOBS)
	@for b in build/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || echo "== $$b failed (exit status $$?)"; \
	done; true

# libFuzzer targets (clang), each run for FUZZ_SECONDS; the units that reach
# new coverage are merged into fuzz/corpus/<target>. FUZZ_TARGETS picks some
# targets, FUZZ_PARALLEL runs that many at once.
FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?=
FUZZ_PARALLEL ?= 1
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(JOBS)
	FUZZ_PARALLEL=$(FUZZ_PARALLEL) fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
