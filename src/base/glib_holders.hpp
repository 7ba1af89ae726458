// Holders for GLib and GObject resources. Header-only: it needs GLib's headers, never its library,
// so only code that already uses GLib includes it. Thread rules are those of the held object.
#pragma once

#include <glib-object.h>

#include "base/holders.hpp"

namespace holders {

// One reference to a GObject (or a GObject-derived type such as a GTK widget or a WebKit object).
template <class T>
using GObjectPtr = Holder<T, g_object_unref>;

using GCharPtr = Holder<gchar, g_free>;
using GErrorPtr = Holder<GError, g_error_free>;
using GBytesPtr = Holder<GBytes, g_bytes_unref>;
using GUriPtr = Holder<GUri, g_uri_unref>;
using GKeyFilePtr = Holder<GKeyFile, g_key_file_free>;

}  // namespace holders
