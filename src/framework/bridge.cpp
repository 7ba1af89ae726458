// The page side of the framework: the asset scheme, the bridge object, calls and events.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/glib_holders.hpp"
#include "framework/access.hpp"
#include "framework/impl.hpp"
#include "framework/message.hpp"

namespace framework {

namespace {

using holders::GBytesPtr;
using holders::GCharPtr;
using holders::GErrorPtr;
using holders::GObjectPtr;
using holders::GUriPtr;
using holders::Holder;

// Scheme and host form the origin that register_scheme builds. Requests for another host are
// refused, and calls are checked against that origin.
constexpr const char* kScheme = "parvelin";
constexpr const char* kHost = "localhost";
// The same name is written out in the channel script and in the signal detail in install_bridge;
// all three must change together.
constexpr const char* kHandlerName = "parvelin";
// The message handler lives in a script world of its own: page scripts, in any frame, never see
// it. Only the channel script below, injected into the top frame of that world, can post to it.
constexpr const char* kBridgeWorld = "parvelin-bridge";

// Defines window.__PARVELIN__ before any page script runs. Calls cross to the channel script as
// DOM events carrying text (the worlds share the DOM, not their objects); message and reply texts
// travel unchanged, never encoded twice. Events arrive through __deliver with the payload as a
// JSON text argument, never pasted into script source.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__PARVELIN__) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  // A reply is "<id>\n<ok|error>\n<text>": the result's JSON text or the rejection text.
  window.addEventListener("parvelin:reply", (e) => {
    const reply = typeof e.detail === "string" ? e.detail : "";
    const idEnd = reply.indexOf("\n"), kindEnd = reply.indexOf("\n", idEnd + 1);
    const call = idEnd > 0 && kindEnd > 0 ? pending.get(reply.slice(0, idEnd)) : undefined;
    if (!call) return;
    pending.delete(reply.slice(0, idEnd));
    const text = reply.slice(kindEnd + 1);
    if (reply.slice(idEnd + 1, kindEnd) === "ok") call.resolve(JSON.parse(text));
    else call.reject(text);
  });
  // A call is "<id>\n<message text>"; the channel takes it by cancelling its event.
  const post = (message) => new Promise((resolve, reject) => {
    const id = String(nextId++);
    pending.set(id, { resolve, reject });
    const event = new CustomEvent("parvelin:call", { detail: id + "\n" + message, cancelable: true });
    if (window.dispatchEvent(event)) {
      pending.delete(id);
      reject("the core is not reachable from this page");
    }
  });
  const invoke = (command, args) =>
    post(JSON.stringify({ command: String(command), args: args === undefined ? null : args }));
  // One core registration per event; every listener waits for it, and a failed one leaves no
  // handler behind.
  const registrations = new Map();
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      registrations.set(name, invoke("plugin:event|listen", { event: name }));
    }
    const entry = { handler };
    set.add(entry);
    const unlisten = () => {
      const s = listeners.get(name);
      if (!s || !s.delete(entry)) return;
      if (s.size === 0) {
        listeners.delete(name);
        registrations.delete(name);
        invoke("plugin:event|unlisten", { event: name }).catch(() => {});
      }
    };
    return registrations.get(name).then(() => unlisten, (e) => { unlisten(); throw e; });
  };
  const emit = (event, payload) =>
    invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined);
  const deliver = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__PARVELIN__", {
    value: Object.freeze({ invoke, listen, emit, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Runs in the bridge's own world of the top frame: posts each call's message text as it is and
// answers with the reply (the JSON text of the result) or the rejection text.
constexpr const char* kChannelScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.parvelin;
  const toText = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));
  const answer = (id, kind, text) =>
    window.dispatchEvent(new CustomEvent("parvelin:reply", { detail: id + "\n" + kind + "\n" + text }));
  window.addEventListener("parvelin:call", (e) => {
    const call = typeof e.detail === "string" ? e.detail : "";
    const idEnd = call.indexOf("\n");
    if (idEnd <= 0) return;
    e.preventDefault();
    const id = call.slice(0, idEnd);
    channel.postMessage(call.slice(idEnd + 1)).then(
      (value) => answer(id, "ok", typeof value === "string" ? value : "null"),
      (error) => answer(id, "error", toText(error)));
  });
})();)JS";

// The body is shared, not copied: a picture of a whole screen is megabytes.
void serve_resource(WebKitURISchemeRequest* request, const AppHandle::Impl::Resource& resource) {
  // A heap-held shared_ptr keeps the body alive for as long as WebKit reads it. The resource may
  // therefore be replaced or dropped meanwhile; the bytes' free function deletes this holder, not
  // the text itself.
  auto* held = new std::shared_ptr<const std::string>(resource.body);
  GBytesPtr bytes(g_bytes_new_with_free_func(
      (*held)->data(), (*held)->size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(resource.body->size())));
  webkit_uri_scheme_response_set_content_type(reply.get(), resource.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", resource.content_type.c_str());
  // A path can be given a new body at run time, so a stored copy could show the old one.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Settles a request in a fixed order: host check, resources made at run time, then embedded files.
// Each path finishes the request exactly once, with a response or an error.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppHandle::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
  // A missing or unreadable address leaves `parsed` null and counts as a foreign host; g_strcmp0
  // copes with an address that has no host.
  bool own_host = parsed && g_strcmp0(g_uri_get_host(parsed.get()), kHost) == 0;
  if (!own_host || !app->config.assets) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Looked up before the embedded files, so a run-time resource hides a file of the same path. The
  // key must match the whole path, leading slash included.
  if (auto made = app->resources.find(path ? path : ""); made != app->resources.end()) {
    serve_resource(request, made->second);
    return;
  }
  assets::Response response = assets::serve(*app->config.assets, path ? path : "/");
  // A missing page ends as a load error. An entry that cannot be unpacked goes on below as a
  // normal response with status 500 and an empty body.
  if (response.status == 404 && response.body.empty()) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  gsize size = response.body.size();
  // Copies the body, because `response` ends with this function while WebKit may read the stream
  // later.
  GBytesPtr bytes(g_bytes_new(response.body.data(), size));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  // Only HTML carries the policy, whose script hashes were already added once in register_scheme.
  if (response.is_page)
    soup_message_headers_append(headers, "Content-Security-Policy", app->page_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppHandle::Impl*>(data);
  Holder<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app->config.wm_class_name.c_str());
  // Parts that sscanf does not find stay 0: "2.5" gives 2, 5, 0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  // A session drives the windows that already exist; it starts on the main window.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* a = static_cast<AppHandle::Impl*>(d);
                     // The front of the list serves as the main window; with no window yet the
                     // session gets null.
                     return a->views.empty() ? nullptr : a->views.front()->web;
                   }),
                   app);
}

// The page's promise settles on the main thread, after everything queued before the answer.
Responder reply_to(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Takes its own references to the reply and the context, since WebKit only lends them for the
  // signal while an answer may come much later.
  struct Channel {
    Channel(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    Holder<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;
  };
  auto channel = std::make_shared<Channel>(reply, context);
  // Runs on whichever thread answers, so it only moves the text along; the WebKit calls are made
  // in the queued work on the main thread.
  return Responder([channel](bool ok, std::string text) {
    run_on_main_ordered([channel, ok, text = std::move(text)] {
      if (!ok) {
        // The channel script turns this error back into text, and the page's promise is rejected
        // with that text.
        webkit_script_message_reply_return_error_message(channel->reply.get(), text.c_str());
        return;
      }
      // The JSON text itself crosses over (the page parses it), so object keys keep their order.
      GObjectPtr<JSCValue> value(jsc_value_new_string(channel->context.get(), text.c_str()));
      // It must be a JavaScript string: the channel script replaces any other type with "null".
      webkit_script_message_reply_return_value(channel->reply.get(), value.get());
    });
  });
}

// WebKit keeps local storage, cookies and caches under these; ones made before the program set a
// private umask are closed to other users too.
void make_private_dir(const std::string& dir) {
  // Applies 0700 only to directories it creates; one that already exists keeps its mode, hence the
  // check below.
  g_mkdir_with_parents(dir.c_str(), 0700);
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path is left alone, as is a directory
  // of another user. Mode 0755 & 077 gives 055 and is tightened; 0700 gives 0 and needs nothing.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), 0700);
}

// What on_message needs to know about the window it serves. Both pointers are borrowed, so app and
// view must outlive the signal connection.
struct Message {
  AppHandle::Impl* app;
  View* view;
};

// Handles one call from a page. For a call "7\n{...}" the channel script keeps the id 7 and posts
// only the rest, so ids never arrive here; WebKit's reply object ties the answer to its call. The
// text is parsed, then checked for access, then dispatched. Returning TRUE ends the signal's
// emission even when the answer is still to come.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* message = static_cast<Message*>(data);
  AppHandle::Impl& app = *message->app;
  View& view = *message->view;
  // Made before any check, so that each refusal below can reach the page as a rejection.
  Responder responder = reply_to(reply, jsc_value_get_context(value));

  // Calls are accepted only from our own pages; the navigation policy keeps views there.
  const char* uri = webkit_web_view_get_uri(view.web);
  // The origin ends in "/", which keeps a longer host that merely begins with "localhost" from
  // matching.
  bool own_page = uri && std::string_view(uri).starts_with(app.origin);

  // A value that is not a string goes to the parser as empty text.
  std::string text;
  if (jsc_value_is_string(value)) {
    GCharPtr chars(jsc_value_to_string(value));
    text = chars.get();
  }
  auto call = message::parse(text);
  if (!call) {
    responder.reject(call.error());
    return TRUE;
  }
  const std::string& command = call->command;

  // Stands before both kinds of dispatch, so neither a facility nor the program's handler sees a
  // command that was refused.
  if (auto allowed = access::check(command, own_page, app.config.granted_facility_commands);
      !allowed) {
    responder.reject(allowed.error());
    return TRUE;
  }
  if (command.starts_with("plugin:")) {
    // False means that no facility knows the name. The page then gets a rejection instead of a
    // promise that stays open.
    if (!handle_facility(app, view, command, call->args, responder))
      responder.reject("Command " + command + " not found");
    return TRUE;
  }
  // The command and arguments are passed by reference and end with this function, so a handler
  // that answers later must copy or move what it needs and keep the responder. The responder is
  // passed as a copy; the one here can still reject when the handler returns false.
  if (!app.handler ||
      !app.handler(app.handle, Call{command, call->args, view.config.label, responder}))
    responder.reject("Command " + command + " not found");
  return TRUE;
}

}  // namespace

// Sets up the origin, page policy and web context that the request and message handlers rely on,
// so it must run before the first page loads.
void register_scheme(AppHandle::Impl& app) {
  app.origin = std::string(kScheme) + "://" + kHost + "/";
  if (app.config.assets)
    app.page_policy = assets::policy_with_hashes(app.config.csp, *app.config.assets);

  std::string data_dir =
      std::string(g_get_user_data_dir()) + "/" + app.config.identifier + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + app.config.identifier;
  // Both directories are made before the data manager is given them, so WebKit finds them already
  // private.
  make_private_dir(data_dir);
  make_private_dir(cache_dir);
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  app.context = webkit_web_context_new_with_website_data_manager(manager.get());
  apply_preferred_languages(app.context);
  // `app` is handed over as a bare pointer with no destroy function, so it must stay at the same
  // address for as long as the context handles requests.
  webkit_web_context_register_uri_scheme(app.context, kScheme, on_scheme_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Fetches that use CORS, such as those for module scripts, are refused for a custom scheme
  // unless it is registered for them.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Without this flag the context refuses automation sessions, and the signal is not connected at
  // all.
  if (app.automation) {
    webkit_web_context_set_automation_allowed(app.context, TRUE);
    g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
}

// Connects one window's content manager to on_message and adds the two halves of the bridge. Both
// scripts are injected at document start, so calls work from the first page script on. They carry
// no address filter; on_message checks the page's origin itself.
void install_bridge(AppHandle::Impl& app, View& view, WebKitUserContentManager* manager) {
  auto* message = new Message{&app, &view};  // lives as long as the window: the whole process
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(manager, "script-message-with-reply-received::parvelin", G_CALLBACK(on_message),
                   message);
  // The world must be the one the channel script is injected into, or that script would find no
  // handler to post to.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kBridgeWorld);
  Holder<WebKitUserScript, webkit_user_script_unref> bridge(
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager keeps its own reference, so the holder may release the script at the end of the
  // function.
  webkit_user_content_manager_add_script(manager, bridge.get());
  Holder<WebKitUserScript, webkit_user_script_unref> channel(webkit_user_script_new_for_world(
      kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, channel.get());
}

// Hands one event to one window's page. The payload must already be JSON text, which the bridge
// script parses once for all listeners of the event.
void deliver_event(AppHandle::Impl&, View& view, const std::string& event,
                   const std::string& payload_json) {
  // Pages that did not register for the event cost no script call.
  if (!view.listened.contains(event)) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The keys "e" and "p" become the parameter names in the script text below, so both places must
  // agree. GVariant strings must be valid UTF-8.
  g_variant_dict_insert(&dict, "e", "s", event.c_str());
  g_variant_dict_insert(&dict, "p", "s", payload_json.c_str());
  // The result is a floating reference that the call below takes over, so it is not released here.
  GVariant* arguments = g_variant_dict_end(&dict);
  // -1 means the script text ends at its NUL. The null world selects the page's own, where the
  // bridge object lives; a document without that object ignores the event. With no callback given,
  // the outcome is not reported.
  webkit_web_view_call_async_javascript_function(
      view.web, "window.__PARVELIN__ && window.__PARVELIN__.__deliver(e, p);", -1, arguments,
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace framework
