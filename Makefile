# Set-up and everyday targets. `make test` and `make run` work on a fresh
# Debian machine: missing packages are installed first.

BUILD_DIR  ?= build
ASAN_DIR   ?= build-asan
JOBS       ?= $(shell nproc)
PACKAGES   := cmake ninja-build g++ lld pkg-config libgsl-dev libxrl-dev \
              libgtest-dev libbenchmark-dev ccache gnuplot-nox
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build test test-asan bench run clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The bundled example (the storage ring; EXAMPLE=examples/q5_ring runs the
# small ring of plain bends), run in a folder of its own under the build tree.
# Every run makes its own time-stamped run directory there, so earlier runs
# are kept; the example's input files are copied in afresh each time.
EXAMPLE     ?= examples/q5_storage_ring
EXAMPLE_DIR := $(BUILD_DIR)/example_run/$(notdir $(patsubst %/,%,$(EXAMPLE)))
PLOTS       := $(abspath plotting_script)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ringsweep
	@mkdir -p $(EXAMPLE_DIR) && cp -p $(EXAMPLE)/* $(EXAMPLE_DIR)/
	cd $(EXAMPLE_DIR) && $(abspath $(BUILD_DIR))/q-5/programs/ringsweep
	@# The run directory this run made: the one changed last.
	@run_dir=$$(cd $(EXAMPLE_DIR) && ls -dt $$PWD/2*_*/ | head -n 1); run_dir=$${run_dir%/}; \
	echo "run directory: $$run_dir"; \
	echo "plotting scripts: $(PLOTS)/ (gnuplot, PNG next to the data), e.g."; \
	echo "  gnuplot -c $(PLOTS)/positrons_and_spin.gnu $$run_dir"; \
	echo "  gnuplot -c $(PLOTS)/sigma.gnu $$run_dir"; \
	echo "  gnuplot -c $(PLOTS)/hist_any_phase_space_file.gnu $$run_dir/EndOfTracking_phase_space.dat"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@# At -O1 the sanitizers still check all the code that runs, and the suite
	@# takes some 45 minutes on four cores, where at -O0 it took over two hours.
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRINGSWEEP_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)
	@# The program itself on both examples, leak checks on (the storage ring cut
	@# to a few muons and turns: under the sanitizers it runs some ten times slower).
	@for ex in q5_ring q5_storage_ring; do \
	  d=$(ASAN_DIR)/example_run/$$ex; rm -rf $$d && mkdir -p $$d && cp examples/$$ex/* $$d/ && \
	  sed -i -e 's/^  NMUONS = .*/  NMUONS = 20/' -e 's/^  NTURNS = .*/  NTURNS = 20/' $$d/input.dat && \
	  (cd $$d && ASAN_OPTIONS=detect_leaks=1 $(abspath $(ASAN_DIR))/q-5/programs/ringsweep </dev/null >ringsweep.out 2>&1) || \
	  { echo "ringsweep under the sanitizers failed on $$ex: see $$d/ringsweep.out"; exit 1; }; \
	  echo "ringsweep under the sanitizers: $$ex clean"; \
	done

bench: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRINGSWEEP_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
