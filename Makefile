# Lathmere — the two set-up commands:
#   make run    install what is missing, build, start Lathmere on the demo workspace
#   make test   install what is missing, build, run every test
BUILD_DIR ?= build
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DLATHMERE_WERROR=ON
endif

.PHONY: all deps configure build run test sanitize fuzz bench package clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

# The demo: three simulated machines. The mill is sent a program and the lathe punches one
# at start; the router's operator asks for a program and saves one by auto serve.
DEMO_START ?= send:Haas VF-2:programs/BRACKET.NC;receive:Okuma Lathe

run: build
	@echo "Lathmere on the demo workspace (demo/); Ctrl-C ends it."
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  LATHMERE_DEMO_START="$(DEMO_START)" $(BUILD_DIR)/src/lathmere --data-dir demo; \
	else \
	  LATHMERE_DEMO_START="$(DEMO_START)" $(BUILD_DIR)/src/lathmere --data-dir demo --headless; \
	fi

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j2

# The Debian package: $(BUILD_DIR)/lathmere_<version>_amd64.deb (sudo apt install ./that.deb).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Everything under AddressSanitizer + UndefinedBehaviorSanitizer (clang, build-sanitize/),
# the whole test suite on it, and the fuzz corpus replay.
sanitize: deps
	bash scripts/sanitize.sh

# Every fuzz harness for FUZZ_SECONDS each (default 60), one after the other, on the
# checking build's harnesses; new inputs and findings stay in build-sanitize/.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DLATHMERE_FUZZ=ON -DLATHMERE_BUILD_BENCH=OFF
	cmake --build build-sanitize --target ini_fuzz evaluator_fuzz translation_fuzz nc_line_fuzz receive_fuzz mazatrol_fuzz
	FUZZ_BUILD_DIR=build-sanitize bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_NAMES)

bench: build
	@for b in $(BUILD_DIR)/bench/*/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR)
