/*
 * Derives the page language list from the locale environment variables, and keeps GTK's dark-theme
 * preference in step with the desktop portal's color-scheme setting. The language half runs
 * straight through: variables are read, cleaned into tags, deduplicated and handed to WebKit. The
 * color half is a chain of main-loop callbacks: the session bus arrives, a change signal is
 * subscribed, the current value is requested, and both routes end in apply_color_scheme. They
 * share g_initial_prefer_dark, which must be read before the first portal value is applied.
 */
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/impl.hpp"

namespace framework {

namespace {

// "de_AT.UTF-8@euro" → "de-AT"; nothing for C, POSIX and anything that is not a language tag.
std::optional<std::string> language_tag(std::string_view locale) {
  // Without a '.' or '@' the search gives npos and the whole text stays. "C.UTF-8" becomes "C" and
  // is dropped on the next line.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag;
  for (char c : locale) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_' || c == '-') {
      // An empty subtag is refused, so "_AT" and "de__AT" give nothing.
      if (tag.empty() || tag.back() == '-') return std::nullopt;
      tag += '-';
    } else if (alnum) {
      tag += c;
    } else {
      return std::nullopt;
    }
  }
  // Catches a trailing separator, as in "de_". The tag cannot be empty here: the locale was not,
  // and each character either added to it or returned.
  if (tag.back() == '-') return std::nullopt;
  return tag;
}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The dark-theme preference GTK had before the portal was heard, kept for "no preference".
gboolean g_initial_prefer_dark = FALSE;

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; other values are ignored.
void apply_color_scheme(GVariant* value) {
  // Takes over the caller's reference to value. Each pass trades the wrapper for its content, so
  // ReadOne's plain number and Read's wrapped one end up alike.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    if (scheme <= 2) {
      // For 0 the preference saved at startup comes back, which undoes an earlier 1 or 2.
      gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : g_initial_prefer_dark;
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }
  }
  g_variant_unref(value);
}

// Serves both calls: data is 1 for ReadOne and 0 for the Read fallback. A failing Read therefore
// ends here and is not tried again.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  bool read_one = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Portals older than ReadOne answer Read, whose value is wrapped once more.
    if (read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      g_dbus_connection_call(
          G_DBUS_CONNECTION(source), kPortalName, kPortalPath, kSettingsInterface, "Read",
          g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, GINT_TO_POINTER(0));
    }
    g_clear_error(&error);
    return;  // no portal, or no such setting: nothing changes
  }
  GVariant* value = nullptr;
  // The value gets its own reference, so the reply can be released before it is used.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  apply_color_scheme(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two texts are borrowed from parameters and must not be freed; value is owned, so both
  // branches below have to give it up.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == kAppearance && std::string_view(key) == kColorScheme) {
    apply_color_scheme(value);
  } else {
    g_variant_unref(value);
  }
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // kept for the whole process from here on
  // Subscribing before asking for the current value leaves no gap in which a change could go
  // unheard.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "ReadOne",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, GINT_TO_POINTER(1));
}

}  // namespace

// LANGUAGE entries come first, in their order, then the one effective locale. LANGUAGE "de_AT:de"
// with LANG "en_US.UTF-8" gives de-AT, de, en-US.
std::vector<std::string> preferred_languages(const LocaleEnvironment& env) {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    auto tag = language_tag(locale);
    if (tag && std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(*tag);
  };
  for (std::string_view rest = env.language; !rest.empty();) {
    auto colon = rest.find(':');
    add(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  // LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (std::string_view locale : {env.lc_all, env.lc_messages, env.lang}) {
    // The first variable that is set decides even when it yields no tag: with LC_ALL "C", LANG is
    // not consulted.
    if (!locale.empty()) {
      add(locale);
      break;
    }
  }
  return out;
}

void apply_preferred_languages(WebKitWebContext* context) {
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  LocaleEnvironment env{value("LANGUAGE"), value("LC_ALL"), value("LC_MESSAGES"), value("LANG")};
  auto languages = preferred_languages(env);
  if (languages.empty()) return;  // WebKit's own default stays
  // These pointers borrow from languages, which has to stay unchanged until the call below; WebKit
  // finds the end by the null entry.
  std::vector<const gchar*> list;
  for (auto& l : languages)
    list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

void follow_desktop_color_scheme() {
  // Read before the bus is requested, since a portal answer overwrites this very property.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               &g_initial_prefer_dark, nullptr);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
}

}  // namespace framework
