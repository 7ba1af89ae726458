// The tooltip of a status icon. AppIndicator exports its StatusNotifierItem without the ToolTip
// property, so hosts show nothing on hover; this answers it for the item on the session bus: a
// Get of ToolTip is answered here, and the reply to GetAll gets ToolTip added.
// Threads: make and drop it on the main thread; its bus filter runs on GDBus's worker thread.
#pragma once

#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace framework {

class StatusTooltip {
 public:
  // Nothing when the session bus cannot be reached (the icon then has no bus item either).
  static std::unique_ptr<StatusTooltip> install(std::string title);
  ~StatusTooltip();
  StatusTooltip(const StatusTooltip&) = delete;
  StatusTooltip& operator=(const StatusTooltip&) = delete;

 private:
  StatusTooltip(GDBusConnection* bus, unsigned filter) : bus_(bus), filter_(filter) {}
  GDBusConnection* bus_;
  unsigned filter_;
};

}  // namespace framework
