# SPDX-License-Identifier: GPL-3.0-or-later
# Thin wrapper around the CMake presets.
#   make test   install what is missing, build every tree, run every test (Wine tests included),
#               the ThreadSanitizer stress tests and a minute of fuzzing
#   make dll    build/win32/kx tarsk.dll
#   make plugins  build/plugins/bin: the LV2, CLAP and VST3 bundles and the JACK standalone
#   make ui-references  draw the interface tests' reference pictures and the README's screenshot
#   make demo   build the tools (in build/demo, with only what they need) and render the demo song
#   make bank   render every preset of the factory bank's phrase to build/bank/, with index.html
#   make bench  run the benchmarks (release build; the DLL's render cost under Wine and the
#               LV2's through its lilv host as well)
#   make fuzz   fuzz the host interface and the renderer's readers, side by side, for
#               FUZZ_SECONDS seconds
#   make install    the tools, the plug-ins, the JACK program, the examples and the manual pages
#               under PREFIX (default /usr/local; DESTDIR honoured; LV2DIR, VST3DIR, CLAPDIR
#               move the plug-ins, e.g. to ~/.lv2); make uninstall removes what it installed
#   make deb    build/deb/kx-tarsk_<version>_<arch>.deb; make deb-test installs it in a
#               throw-away root and runs what it installed

FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: test deps dll native plugins plugin-tests ui-references demo bank bench fuzz tsan identity \
        clean install uninstall deb deb-test

deps:
	@scripts/install-deps.sh

dll: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)
	@ls -l "build/win32/kx tarsk.dll"

native: deps dll
	cmake --preset debug -DTARSK_WIN32_DIR=$(CURDIR)/build/win32 >/dev/null
	cmake --build --preset debug -j $(JOBS)

plugins:
	@scripts/install-deps.sh --plugins
	cmake --preset plugins >/dev/null
	cmake --build --preset plugins -j $(JOBS)
	@ls -d build/plugins/bin/*

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --test-dir build/tsan -R Stress --output-on-failure -j 2

# The release tree's sound against the committed digests (the debug tree checks them too).
identity: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarsk-render
	ctest --test-dir build/release -R identity --output-on-failure

# The plug-ins in real hosts, headless, from a tree of their own without sanitizers (the hosts
# load the bundles).
plugin-tests: deps plugins
	ctest --test-dir build/plugins -L plugins --output-on-failure -j 2

# The interface's reference pictures and the README's screenshot, drawn anew (a commit that
# changes them says why).
ui-references: plugins
	UPDATE_REFERENCES=1 README_SHOT=$(CURDIR)/docs/interface.png plugin/tests/ui/ui_test.sh standalone build/plugins/bin plugin/tests/ui/reference build/plugins/plugin/tests/ui/tarsk-jack-probe
	UPDATE_REFERENCES=1 plugin/tests/ui/ui_test.sh lv2 build/plugins/bin plugin/tests/ui/reference build/plugins/plugin/tests/ui/tarsk-lv2-ui-host
	UPDATE_REFERENCES=1 plugin/tests/ui/ui_test.sh clap build/plugins/bin plugin/tests/ui/reference build/plugins/plugin/tests/ui/tarsk-clap-ui-host
	UPDATE_REFERENCES=1 plugin/tests/ui/ui_test.sh vst3 build/plugins/bin plugin/tests/ui/reference build/plugins/plugin/tests/ui/tarsk-vst3-ui-host

# The ThreadSanitizer stress tests, a minute of fuzzing, the release tree's identity check and
# the plug-ins' host tests come first, so that ctest's summary of every other test is the last
# thing printed.
test: native tsan identity plugin-tests
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=60
	ctest --test-dir build/debug --output-on-failure -j $(JOBS)

demo:
	@scripts/install-deps.sh --tools
	cmake --preset release -B build/demo -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_BENCH=OFF >/dev/null
	cmake --build build/demo -j $(JOBS) --target tarsk-render tarsk-table
	build/demo/tools/tarsk-render examples/demo.song -o build/demo.wav
	build/demo/tools/tarsk-table --song examples/demo.song --osc 1 -o build/demo-table.svg

bank:
	@scripts/install-deps.sh --tools
	cmake --preset release -B build/demo -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_BENCH=OFF >/dev/null
	cmake --build build/demo -j $(JOBS) --target tarsk-bank
	build/demo/tools/tarsk-bank render examples/bank build/bank

bench: deps dll plugins
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarsk_bench tarsk_render_speed tarsk_ab_host
	scripts/run-bench.sh build/release build/bench.json

fuzz: deps
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target tarsk_fuzz tarsk_fuzz_readers
	fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build

# Installation from the plug-ins' tree, which holds the tools as well; a tree already built is
# only brought up to date, so that `sudo make install` after `make plugins` configures nothing as
# root. The plug-in folders are read when installing, not kept in the tree.
PREFIX ?= /usr/local
LV2DIR ?=
VST3DIR ?=
CLAPDIR ?=

install:
	@[ -f build/plugins/build.ninja ] || $(MAKE) --no-print-directory plugins
	cmake --build build/plugins -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DCMAKE_INSTALL_DO_STRIP=1 \
	  -DTARSK_LV2DIR="$(LV2DIR)" -DTARSK_VST3DIR="$(VST3DIR)" -DTARSK_CLAPDIR="$(CLAPDIR)" \
	  -P build/plugins/cmake_install.cmake
	@cp build/plugins/install_manifest.txt build/plugins/installed-files.txt

# Removes the files the last install listed (under the same DESTDIR), then the folders of ours
# they leave empty: the bundles, share/kx-tarsk, share/doc/kx-tarsk; never a folder it did not
# make for itself, such as ~/.lv2 or bin/. The list is a copy of CMake's manifest, which every
# run of the install rules overwrites (CPack's for make deb as well).
uninstall:
	@scripts/uninstall.sh build/plugins/installed-files.txt "$(DESTDIR)"

deb:
	@scripts/install-deps.sh --deb
	$(MAKE) --no-print-directory plugins
	cd build/plugins && cpack -G DEB -B $(CURDIR)/build/deb >/dev/null
	@ls build/deb/*.deb

deb-test: deb
	scripts/deb-test.sh build/deb
