#include "framework/autostart.hpp"

#include <glib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads the entry back as a desktop-entry reader does: the key file's string level, then the
// field codes (only "%%" may appear), then the shell-like quoting of the Exec key.
std::vector<std::string> exec_argv(const std::string& entry, std::string* error) {
  GKeyFile* file = g_key_file_new();
  GError* raw = nullptr;
  std::vector<std::string> argv;
  if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &raw)) {
    *error = raw->message;
  } else if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &raw); !exec) {
    *error = raw->message;
  } else {
    std::string expanded;
    for (const char* c = exec; *c; ++c) {
      expanded += *c;
      if (*c == '%' && c[1] == '%') ++c;
    }
    g_free(exec);
    gint argc = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(expanded.c_str(), &argc, &parsed, &raw)) {
      *error = raw->message;
    } else {
      for (gint i = 0; i < argc; ++i)
        argv.emplace_back(parsed[i]);
      g_strfreev(parsed);
    }
  }
  if (raw) g_error_free(raw);
  g_key_file_free(file);
  return argv;
}

TEST(Autostart, ExecNamesTheProgramExactly) {
  const std::string programs[] = {
      "/opt/Tolmar Parvelin/parvelin",
      "/home/a/$HOME/parvelin",
      "/home/a/${x}/parvelin",
      "/home/a/\"quoted\"/parvelin",
      "/home/a/`id`/parvelin",
      "/home/a/back\\slash/parvelin",
      "/home/a/tail\\/parvelin",
      "/home/a/100%/%f %U/parvelin",
      "/home/a/semi;colon & amp | pipe/parvelin",
      "/home/a/'single'/parvelin",
      "/home/a/line\nbreak/tab\tcr\r/parvelin",
      "/home/a/ünïcødé/parvelin",
      "/home/a/#hash [x] =eq/parvelin",
  };
  for (const std::string& program : programs) {
    std::string entry = framework::autostart::entry("Tolmar Parvelin", program);
    std::string error;
    std::vector<std::string> argv = exec_argv(entry, &error);
    EXPECT_EQ(error, "") << program;
    EXPECT_EQ(argv, std::vector<std::string>{program}) << entry;
  }
}

TEST(Autostart, EntryIsAnAutostartApplication) {
  std::string entry = framework::autostart::entry("Tolmar Parvelin", "/usr/bin/parvelin");
  EXPECT_EQ(entry,
            "[Desktop Entry]\nType=Application\nName=Tolmar Parvelin\n"
            "Exec=\"/usr/bin/parvelin\"\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace
