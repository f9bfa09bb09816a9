# The two commands of the project: `make test` and `make demo`. Each does its own set-up on a
# new machine: missing Debian packages (as root), the virtual environment, the build.
SHELL := /bin/bash
.DEFAULT_GOAL := test

PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD_DIR := build
PYARROW_VERSION := 26.0.1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

APT_PACKAGES := g++ make libsqlite3-dev libcurl4-openssl-dev libssl-dev libtbb-dev libgtest-dev \
                libbenchmark-dev ninja-build ccache pkg-config openssl

export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: test demo system-deps sanitize-deps venv build ctest pytest sanitize bench clean

# The race detector builds with clang and its sanitizer runtime; only `make sanitize` needs them.
SANITIZE_PACKAGES := clang libclang-rt-14-dev

system-deps: PACKAGES = $(APT_PACKAGES)
sanitize-deps: PACKAGES = $(SANITIZE_PACKAGES)
system-deps sanitize-deps:
	@missing=""; \
	for package in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$package 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$package"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ] && command -v apt-get >/dev/null; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "missing system packages:$$missing (install them, or run as root)"; exit 1; \
	  fi; \
	fi

$(VENV)/.ready: pyproject.toml
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q "pyarrow==$(PYARROW_VERSION)" "scikit-build-core==1.2.1" \
	    "cmake>=3.26" "ninja>=1.11" "pytest>=8" "numpy>=1.26" "pandas>=2.1"
	touch $@

venv: system-deps $(VENV)/.ready

# One CMake tree (build/) serves the wheel and the C++ tests; a second run is incremental.
build: venv
	$(VPY) -m pip install -q --no-build-isolation --no-deps \
	    -C cmake.define.VELMORA_BUILD_TESTS=ON \
	    -C build-dir=$(BUILD_DIR) .
	$(VPY) -c "import velmora"

ctest: build
	cd $(BUILD_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

pytest: build
	VELMORA_BUILD_DIR=$(abspath $(BUILD_DIR)) $(VPY) -m pytest -q tests

test: ctest pytest

# One year of synthetic one-minute bars for three symbols in a temporary data directory, one
# strategy written as JSON, its metrics, first trades and phase timings.
demo: build
	$(VPY) examples/demo.py

# The C++ tests, the fuzz corpora and the JSON fuzz target's own source list among them, under
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build tree of their own. Arrow allocates
# through malloc so that ASan sees its buffers; an impossible allocation returns null, as the
# out-of-memory tests expect, instead of aborting the run.
#
# Then the connector and ingest tests, whose HTTP client hands requests between an I/O thread
# and the runtime's workers, under ThreadSanitizer in a clang tree of its own; a race found
# fails its test. The suppressions cover only the uninstrumented TBB and Arrow libraries.
sanitize: venv sanitize-deps
	$(abspath $(VENV))/bin/cmake -S . -B build-sanitize -G Ninja -DVELMORA_BUILD_TESTS=ON \
	    -DVELMORA_SANITIZE=ON -DPython_EXECUTABLE=$(abspath $(VPY))
	$(abspath $(VENV))/bin/cmake --build build-sanitize
	cd build-sanitize && ARROW_DEFAULT_MEMORY_POOL=system ASAN_OPTIONS=allocator_may_return_null=1 \
	    $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ $(abspath $(VENV))/bin/cmake -S . -B build-tsan -G Ninja \
	    -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE_THREAD=ON -DPython_EXECUTABLE=$(abspath $(VPY))
	$(abspath $(VENV))/bin/cmake --build build-tsan --target kx_connectors_tests kx_etl_tests
	cd build-tsan && ARROW_DEFAULT_MEMORY_POOL=system \
	    TSAN_OPTIONS=suppressions=$(abspath cmake/tsan.supp) \
	    $(abspath $(VENV))/bin/ctest -L '^kx_(connectors|etl)$$' --output-on-failure -j $(JOBS)

# The engine against TA-Lib, numpy, pandas and Python's json on the same arrays, then whole runs,
# stores and imports against vectorbt, numpy and pyarrow, printed as tables of time ratios; run
# by hand, never by `make test`. The peers live in a venv of their own; the built velmora joins
# them through its package directory. BENCH_ARGS passes options to the end-to-end comparison,
# e.g. BENCH_ARGS="--rows 1000000 --csv-rows 100000 --sweep-combinations 100" for a quick pass.
BENCH_VENV := .venv-bench
BENCH_ARGS ?=
$(BENCH_VENV)/.ready:
	test -x $(BENCH_VENV)/bin/python || $(PYTHON) -m venv $(BENCH_VENV)
	$(BENCH_VENV)/bin/python -m pip install -q "pyarrow==$(PYARROW_VERSION)" numpy pandas ta-lib \
	    vectorbt numba
	touch $@

bench: build $(BENCH_VENV)/.ready
	$(abspath $(VENV))/bin/cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(VPY))
	$(abspath $(VENV))/bin/cmake --build build-bench --target peer_compare
	$(BENCH_VENV)/bin/python bench/compare_peers.py --engine build-bench/cpp/kx_analytics/peer_compare
	$(BENCH_VENV)/bin/python bench/end_to_end_bench.py $(BENCH_ARGS) \
	    --velmora "$$($(VPY) -c 'import pathlib, velmora; print(pathlib.Path(velmora.__file__).parent.parent)')"

clean:
	rm -rf $(BUILD_DIR) $(VENV)
