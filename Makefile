# The two set-up commands: `make run` and `make test` (see README.md).
SHARED ?= ../shared
JOBS   ?= $(shell nproc)

.PHONY: run test test-arm64 install build package
run: build
	@tools/run.sh

test: install
	@SHARED="$(SHARED)" JOBS="$(JOBS)" tools/test.sh

# The runtime libraries cross built for 64-bit ARM, tested under qemu.
test-arm64: install
	@SHARED="$(SHARED)" JOBS="$(JOBS)" tools/test-arm64.sh

install:
	@tools/install/install.sh

build: install
	@SHARED="$(SHARED)" JOBS="$(JOBS)" tools/build.sh release

# vocira_<version>_<arch>.deb in this folder, from the release build.
package: build
	@tools/package/package.sh build/release .
