# The two commands of this project, `make test` and `make run`; the rest serves them.
JOBS ?= $(shell nproc)
# The tests spend much of their time waiting on loopback sockets and timers, not on a core.
# Not the fuzz targets: each runs busy for a fixed time, and sharing a core would halve its work.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

# The sanitizer trees build with clang, which compiles them in well under half GCC's time.
# CC and CXX count only at a tree's first configure: a tree configured earlier with another
# compiler loses its cache (its objects are rebuilt) rather than silently keep that compiler.
CLANG := CC=clang CXX=clang++
define use-clang
@if [ -f $(1)/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$$' $(1)/CMakeCache.txt; then \
	  echo "$(1): configured with another compiler, configuring anew with clang"; \
	  rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	fi
endef

.PHONY: test run deps build build-tsan build-fuzz build-run clean

deps:
	@scripts/install-deps

# ASan + UBSan: every library, test program and the client.
build: deps
	$(call use-clang,build)
	@$(CLANG) cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKUVO_SANITIZE=ON >/dev/null
	@cmake --build build -j $(JOBS)

# ThreadSanitizer: only the threaded tests of the layers without Qt.
build-tsan: deps
	$(call use-clang,build-tsan)
	@$(CLANG) cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKUVO_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target kuvo_tsan_tests

# libFuzzer: only the fuzz targets, built with clang.
build-fuzz: deps
	@$(CLANG) cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKUVO_FUZZ=ON -DKUVO_BUILD_TESTS=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target kuvo_fuzz_targets

test: build build-tsan build-fuzz
	@ctest --test-dir build-tsan --output-on-failure -j $(TEST_JOBS) --no-tests=ignore
	@ctest --test-dir build-fuzz --output-on-failure -j $(JOBS) --no-tests=ignore
	@ctest --test-dir build --output-on-failure -j $(TEST_JOBS)

# What make run starts and nothing else: the client and the sandbox app server, in a tree
# of their own without sanitizers or tests, so a first run does not wait for the test trees.
build-run: deps
	@cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKUVO_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-run -j $(JOBS) --target kuvo kuvo-appserver kuvo-seedchat kuvo-placefake

# PEER=1: only a second client, against the servers of a make run that is running.
run: build-run
	@BUILD=build-run PEER=$(PEER) scripts/run

clean:
	rm -rf build build-tsan build-fuzz build-run
