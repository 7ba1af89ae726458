# Set-up commands: `make run` starts the program, `make test` runs every test.
BUILD := build
VERSION := $(shell grep -m1 -o 'parvelin VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
JOBS := $(shell nproc)

.PHONY: run test deps ui build bench format clean

run: build
	scripts/run.sh

test: build
	scripts/test-desktop.sh ctest --test-dir $(BUILD) --output-on-failure -j2

deps:
	scripts/deps.sh

ui: deps
	cd ui && PARVELIN_VERSION=$(VERSION) npm run build

build: ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# Benchmarks print figures (medians, ratios against a baseline measured in the same run); not tests.
bench: build
	bench/startup
	$(BUILD)/history_bench
	$(BUILD)/screenshot_bench
	$(BUILD)/sensitive_bench
	$(BUILD)/ai_bench
	$(BUILD)/image_action_bench
	$(BUILD)/oauth_bench
	scripts/test-desktop.sh /usr/bin/python3 bench/main_window.py
	scripts/test-desktop.sh /usr/bin/python3 bench/screenshot_store.py
	scripts/test-desktop.sh /usr/bin/python3 bench/ai_actions.py
	scripts/test-desktop.sh /usr/bin/python3 bench/large_clipboard.py
	scripts/test-desktop.sh /usr/bin/python3 bench/clipboard_poll.py
	scripts/test-desktop.sh /usr/bin/python3 bench/large_selection.py
	/usr/bin/python3 bench/capture.py $(BUILD)
	scripts/test-desktop.sh /usr/bin/python3 bench/footprint.py
	scripts/test-desktop.sh /usr/bin/python3 bench/inline_icon.py

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tools/*.cpp')

clean:
	rm -rf $(BUILD) ui/dist
