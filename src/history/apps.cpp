/*
 * Turns what the platform layer reports about applications into InstalledApp records, remembers
 * the last frontmost one that is not this program, and compares records with ignore rules. A
 * frontmost application goes through active_app_from, which either stores it in
 * LAST_FOREGROUND_APP or, for this program itself, answers with the stored one. Rule matching and
 * the own-name test both compare the output of lower.
 */
#include "history/apps.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <glib.h>

#include "base/glib_holders.hpp"
#include "base/text.hpp"

namespace apps {

state::Guarded<std::optional<models::InstalledApp>> LAST_FOREGROUND_APP;

namespace {

// Code points of a text; an ill-formed sequence counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  // The loop has no step of its own: next_code_point has to move `at` forward, even past an
  // ill-formed sequence.
  for (std::size_t at = 0; at < s.size();)
    out.push_back(text::next_code_point(s, at).value_or(U'\uFFFD'));
  return out;
}

void append(std::string& out, gunichar c) {
  // Six bytes is the most g_unichar_to_utf8 writes; it adds no terminator, so the returned length
  // is passed on.
  char buffer[6];
  out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// The words of 3 or more characters of a (lower-cased) name, split at runs of white space.
std::vector<std::string> long_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  std::size_t length = 0;
  auto flush = [&] {
    if (length >= 3) words.push_back(word);
    word.clear();
    length = 0;
  };
  for (char32_t c : code_points(name)) {
    if (text::is_white_space(c)) {
      flush();
    } else {
      append(word, c);
      // Counts code points, not bytes: "vs code" yields only "code", while "zoé" (four bytes)
      // counts as 3 and is kept.
      ++length;
    }
  }
  flush();
  return words;
}

bool rule_matches(const models::InstalledApp& app, const models::InstalledApp& rule) {
  const std::string app_id = lower(app.id), app_name = lower(app.name);
  const std::string app_path = lower(app.path.value_or(""));
  const std::string id = lower(rule.id), name = lower(rule.name);
  const std::string path = lower(rule.path.value_or(""));
  // An empty field of the rule is skipped, or it would match every application that lacks the same
  // field.
  if (!id.empty() && id == app_id) return true;
  if (!name.empty() && name == app_name) return true;
  if (!path.empty() && path == app_path) return true;
  if (!id.empty()) {
    const std::string exe = id + ".exe";
    // The separator keeps the match to a whole file name: id "code" matches "/apps/code.exe" but
    // not "/apps/vscode.exe".
    if (app_path == exe || app_path.ends_with("/" + exe) || app_path.ends_with("\\" + exe)) {
      return true;
    }
  }
  if (!name.empty() && !app_path.empty()) {
    std::vector<std::string> words = long_words(name);
    // With no long word, as in "Go 2", the loop below would reject nothing and the rule would
    // match any path.
    if (words.empty()) return false;
    for (const auto& w : words) {
      if (!app_path.contains(w)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Text that is not valid UTF-8 only has A-Z folded; its other bytes pass through unchanged.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    for (char c : text)
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    return out;
  }
  for (char32_t c : code_points(text)) {
    if (c == 0x130) {  // İ lower-cases to i + combining dot above
      append(out, 'i');
      append(out, 0x307);
    } else {
      append(out, g_unichar_tolower(c));
    }
  }
  return out;
}

std::optional<models::InstalledApp> active_app_from(
    const std::optional<platform::apps::FrontmostApp>& front) {
  if (!front) return std::nullopt;
  const std::string name = lower(front->name);
  const auto names = platform::apps::own_names();
  // For this program the stored application is returned and not overwritten; it is empty until
  // another one has been seen.
  if (front->own || std::any_of(names.begin(), names.end(),
                                [&](const std::string& own) { return lower(own) == name; })) {
    return LAST_FOREGROUND_APP.get();
  }
  models::InstalledApp app{front->name, front->id, front->path};
  LAST_FOREGROUND_APP.set(app);
  return app;
}

std::optional<models::InstalledApp> active_app() {
  return active_app_from(platform::apps::frontmost_app());
}

bool app_matches_ignored(const models::InstalledApp& app,
                         const std::vector<models::InstalledApp>& rules) {
  for (const auto& rule : rules) {
    if (rule_matches(app, rule)) return true;
  }
  return false;
}

std::vector<models::InstalledApp> history_ignore_rules(
    const std::vector<models::IgnoredAppEntry>& entries) {
  std::vector<models::InstalledApp> rules;
  for (const auto& e : entries) {
    if (e.skip_history) rules.push_back(e.as_installed_app());
  }
  return rules;
}

std::vector<models::InstalledApp> list_installed_apps() {
  std::vector<models::InstalledApp> apps;
  for (auto& e : platform::apps::desktop_entries()) {
    apps.push_back(models::InstalledApp{std::move(e.name), std::move(e.id), std::move(e.path)});
  }
  return apps;
}

std::vector<models::InstalledApp> list_running_apps() {
  return {};
}

std::expected<std::string, std::string> extract_app_icon(std::string_view path) {
  auto png = platform::apps::app_icon_png(path);
  if (!png || png->empty()) return std::unexpected("could not render app icon");
  // GLib allocates the encoded text, so the holder owns it until it has been copied into the
  // result.
  holders::GCharPtr encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()));
  return std::string(encoded.get());
}

}  // namespace apps
