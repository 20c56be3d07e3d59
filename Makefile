BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench test-clients clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norvex

test: build
	ctest --test-dir $(BUILD) -LE bench --output-on-failure -j $(JOBS)

bench: build
	ctest --test-dir $(BUILD) -L bench --verbose

# The real npm clients against what the program writes; not part of `test` (needs the npm registry).
test-clients: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS) --target norvex_testhooks
	bash tests/clients/run.sh $(BUILD)/norvex_testhooks $(BUILD)/clients

clean:
	rm -rf $(BUILD)
