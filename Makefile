# Front door of the build. Everything builds in $(BUILD) through CMake; the
# loader itself is cross-compiled there and linked per kernel.
#   make demo                          boot the demo kernel's image on the emulated board
#                                      and let the demo kernel report what it was handed
#   make demo KERNEL=vmlinux.bin       the same with your kernel (raw or .lzma)
#   make test                          build and run every test
#   make image KERNEL=... OUT=...      build an image file for a kernel
#   make boot IMAGE=... [BOOT_FLAGS=]  boot an image file on the emulated board
#   make bench                         the benchmarks
#   make fuzz [FUZZ_SECONDS=600] [FUZZ_TARGETS=...]  a longer run of the fuzz targets,
#                                      sharing the seconds (default: every target)
BUILD ?= build
JOBS ?= $(shell nproc)
BOOT := $(BUILD)/kelvane-boot
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build demo test image boot bench fuzz clean

all: build

deps:
	@scripts/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The same build for the commands whose output is the product (an image, a
# console): its progress goes to a log, shown only when it fails.
QUIET_BUILD = cmake --build $(BUILD) -j$(JOBS) >$(BUILD)/build.log 2>&1 || \
	{ cat $(BUILD)/build.log >&2; echo "make: the build failed; its log is $(BUILD)/build.log" >&2; exit 1; }

ifdef KERNEL
demo: configure
	@$(QUIET_BUILD)
	@image/build_image.sh --build $(BUILD) "$(KERNEL)" $(BUILD)/user.img
	@$(BOOT) $(BOOT_FLAGS) $(BUILD)/user.img
else
demo: configure
	@$(QUIET_BUILD)
	@$(BOOT) --run-kernel $(BOOT_FLAGS) $(BUILD)/demo/demo.img
endif

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

image: configure
	@test -n "$(KERNEL)" -a -n "$(OUT)" || { echo "usage: make image KERNEL=<raw kernel or .lzma> OUT=<image file>" >&2; exit 64; }
	@$(QUIET_BUILD)
	@image/build_image.sh --build $(BUILD) "$(KERNEL)" "$(OUT)"

boot: configure
	@test -n "$(IMAGE)" || { echo "usage: make boot IMAGE=<image file> [BOOT_FLAGS='--a0 1 ...']" >&2; exit 64; }
	@$(QUIET_BUILD)
	@$(BOOT) $(BOOT_FLAGS) "$(IMAGE)"

bench: build
	@scripts/bench.sh $(BUILD)

fuzz: deps
	@scripts/fuzz.sh $(or $(FUZZ_SECONDS),600) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
