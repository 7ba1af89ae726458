/*
 * Adds a ToolTip property to the tray item by filtering messages on the shared session bus
 * connection. A Get of ToolTip is answered here and goes no further. A GetAll is noted and passed
 * on, and its reply is recognised on the way out and replaced by a copy that includes the tooltip.
 * Other messages pass unchanged. The filter runs on GDBus's worker thread, so the notes are kept
 * under a mutex, while the title is fixed at install and read without one.
 */
#include "framework/status_tooltip.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace framework {

namespace {

constexpr std::string_view kItemPathPrefix = "/org/ayatana/NotificationItem/";
constexpr std::string_view kItemInterface = "org.kde.StatusNotifierItem";
constexpr std::string_view kProperties = "org.freedesktop.DBus.Properties";

struct Filter {
  std::string title;
  std::mutex mutex;
  // GetAll calls on the item still to be answered: (caller, the call's serial).
  std::set<std::pair<std::string, std::uint32_t>> pending;
};

// Message header fields may be null; a null never equals anything.
bool equals(const char* text, std::string_view want) {
  return text && want == text;
}

// The item's own object, not its menu below it.
bool is_item_path(const char* path) {
  // For example /org/ayatana/NotificationItem/app passes, but
  // /org/ayatana/NotificationItem/app/Menu has a further slash and does not.
  if (!path) return false;
  std::string_view p(path);
  return p.starts_with(kItemPathPrefix) && p.size() > kItemPathPrefix.size() &&
         p.find('/', kItemPathPrefix.size()) == std::string_view::npos;
}

// (icon name, icon pixmaps, title, text): the name as title, nothing else.
GVariant* tooltip_value(const std::string& title) {
  // g_variant_new ends and consumes the builder, so it needs no clearing. The type is given up
  // front because an empty array has no element to infer it from.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  return g_variant_new("(sa(iiay)ss)", "", &pixmaps, title.c_str(), "");
}

// Answers a Get of ToolTip itself; remembers a GetAll so that its reply can be completed.
GDBusMessage* incoming_call(GDBusConnection* bus, GDBusMessage* message, Filter& filter) {
  if (!equals(g_dbus_message_get_interface(message), kProperties) ||
      !is_item_path(g_dbus_message_get_path(message)))
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  const char* member = g_dbus_message_get_member(message);
  const char* sender = g_dbus_message_get_sender(message);
  if (equals(member, "Get") && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const char* interface = nullptr;
    const char* property = nullptr;
    g_variant_get(body, "(&s&s)", &interface, &property);
    // A Get of another property goes on to the item's own handler.
    if (!equals(interface, kItemInterface) || !equals(property, "ToolTip")) return message;
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(v)", tooltip_value(filter.title)));
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    // Null tells GDBus that the message is dealt with, so no second reply follows. The filter owns
    // the message it is given, hence the unref above.
    return nullptr;
  }
  if (equals(member, "GetAll") && sender && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* interface = nullptr;
    g_variant_get(body, "(&s)", &interface);
    if (!equals(interface, kItemInterface)) return message;
    std::lock_guard lock(filter.mutex);
    // Noted before the call is passed on, so the reply cannot come first. Serials are unique only
    // per sender: call 42 from :1.7 and call 42 from :1.9 are two entries.
    filter.pending.emplace(sender, g_dbus_message_get_serial(message));
  }
  return message;
}

// The reply to a remembered GetAll, with ToolTip among the properties.
GDBusMessage* outgoing_reply(GDBusMessage* message, Filter& filter) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return message;
  const char* destination = g_dbus_message_get_destination(message);
  if (!destination) return message;
  {
    std::lock_guard lock(filter.mutex);
    // The erase both looks up and forgets the call, so one note completes at most one reply; 0
    // means the reply belongs to some other call.
    if (filter.pending.erase({destination, g_dbus_message_get_reply_serial(message)}) == 0)
      return message;
  }
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return message;
  GError* error = nullptr;
  // An outgoing message is locked and its body cannot be replaced, so the change goes into a copy.
  // If copying fails, the reply leaves as it was, without the tooltip.
  GDBusMessage* copy = g_dbus_message_copy(message, &error);
  if (!copy) {
    g_clear_error(&error);
    return message;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  GVariantIter iter;
  GVariant* all = g_variant_get_child_value(body, 0);
  g_variant_iter_init(&iter, all);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    // A ToolTip already present is left out, so the key appears once after the add below: 12
    // properties without one become 13, and 12 with one stay 12.
    if (!equals(name, "ToolTip")) g_variant_builder_add(&properties, "{sv}", name, value);
    g_variant_unref(value);
  }
  g_variant_unref(all);
  g_variant_builder_add(&properties, "{sv}", "ToolTip", tooltip_value(filter.title));
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &properties));
  // Ownership swaps here: the original is released and GDBus takes over the copy.
  g_object_unref(message);
  return copy;
}

// Takes ownership of the message and hands one back, or null once it has been consumed. Incoming
// replies and signals are passed through.
GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                         gpointer data) {
  Filter& filter = *static_cast<Filter*>(data);
  if (!incoming) return outgoing_reply(message, filter);
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  return incoming_call(bus, message, filter);
}

}  // namespace

std::unique_ptr<StatusTooltip> StatusTooltip::install(std::string title) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a session bus there is no tooltip, but the caller can still build its icon: the null
  // pointer is simply kept.
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  auto* filter = new Filter{std::move(title), {}, {}};
  // The filter may still run on the worker thread after removal: GDBus frees its data when done.
  unsigned id = g_dbus_connection_add_filter(
      bus, on_message, filter, [](gpointer data) { delete static_cast<Filter*>(data); });
  return std::unique_ptr<StatusTooltip>(new StatusTooltip(bus, id));
}

StatusTooltip::~StatusTooltip() {
  // The filter goes before our reference to the connection, since removing it needs a live
  // connection.
  g_dbus_connection_remove_filter(bus_, filter_);
  g_object_unref(bus_);
}

}  // namespace framework
