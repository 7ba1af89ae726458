// Baselines for bench/footprint.py: the same toolkit without the program.
//   footprint_baseline page   a window with one web view (own web context, same kind of data
//                             manager, the program's rendering choice) showing an empty page
//   footprint_baseline bare   a window without a web view (the toolkit's own cost)
// Closing the window hides it, as the program's windows do; runs until killed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

// The program's test: without a GPU render node, web views draw without compositing.
bool has_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool page = argc > 1 && std::strcmp(argv[1], "page") == 0;
  if (argc < 2 || (!page && std::strcmp(argv[1], "bare") != 0)) {
    std::fprintf(stderr, "usage: footprint_baseline page|bare [data dir]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Footprint Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  if (page) {
    std::string dir = argc > 2 ? argv[2] : g_get_tmp_dir();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    WebKitSettings* settings = webkit_settings_new();
    if (!has_render_node("/dev/dri"))
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* web = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    gtk_container_add(GTK_CONTAINER(window), web);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(web),
                              "<!doctype html><body style=\"background:#f4f4f6;margin:0\">"
                              "<div style=\"height:33vh;background:#2a6f97\"></div>"
                              "<div style=\"height:33vh;background:#e07a1f\"></div>"
                              "<p>baseline</p></body>",
                              "about:blank");
  } else {
    GtkWidget* label = gtk_label_new("baseline");
    gtk_container_add(GTK_CONTAINER(window), label);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
