# The two set-up commands: `make run` and `make test` (see README.md).
SHARED ?= ../shared
JOBS   ?= $(shell nproc)

.PHONY: run test install build
run: build
	@tools/run.sh

test: install
	@SHARED="$(SHARED)" JOBS="$(JOBS)" tools/test.sh

install:
	@tools/install/install.sh

build: install
	@SHARED="$(SHARED)" JOBS="$(JOBS)" tools/build.sh release
