BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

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

clean:
	rm -rf $(BUILD)
