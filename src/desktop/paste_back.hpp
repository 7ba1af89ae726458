// Puts an AI result into the application the text came from: writes it to the clipboard, brings
// that application to the front, checks that it holds the keyboard focus and presses Ctrl+V.
// Threads: main thread (the commands); the clipboard is put back from a thread of its own once the
// target has fetched the result.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace paste_back {

// The command popup_paste_back: into the application that was in front when the main window came
// up. The result stays on the clipboard and the target stays set, so it can be repeated.
std::expected<void, std::string> popup_paste_back(std::string_view text);

// The command inline_paste_back: into the inline palette's source application. The clipboard is
// saved first and put back once the target has fetched the result (at most about a second
// later) unless someone else took the clipboard meanwhile; on a failure it is put back at once.
// `hide_palette` runs before the source is brought to the front. The target is used once.
std::expected<void, std::string> inline_paste_back(std::string_view text,
                                                   const std::function<void()>& hide_palette);

// The command open_main_with_selection: hands the text to the main window ("open-with-selection"),
// hides the inline palette and brings the main window up.
void open_main_with_selection(framework::AppHandle& app, std::string_view text);

}  // namespace paste_back
