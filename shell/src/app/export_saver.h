// Saving a conversation's export through the desktop's own save dialog (GtkFileChooserNative):
// a text is written as it came, a PDF is printed from the view by WebKit's print operation to
// the file the user chose.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "bridge/core/save_commands.h"

namespace corvina {

class GtkExportSaver : public bridge::FileSaver {
public:
  // `window` is asked each time (the dialog's parent); `view` is what a PDF prints.
  GtkExportSaver(std::function<GtkWindow*()> window, std::function<WebKitWebView*()> view)
      : window_(std::move(window)), view_(std::move(view)) {}

  bool busy() const override { return busy_; }
  void save(bridge::SaveRequest request, std::function<void(bridge::SaveResult)> done) override;

  // The steps of one save, called from its GLib callbacks.
  struct Job;
  void chosen(Job* job, GFile* file);
  void finish(Job* job, bridge::SaveResult result);

private:
  std::string start_folder() const;

  std::function<GtkWindow*()> window_;
  std::function<WebKitWebView*()> view_;
  bool busy_ = false;
  // The folder of the last file saved in this run, where the next dialog opens.
  std::string last_folder_;
};

}  // namespace corvina
