#include "app/export_saver.h"

#include <exception>
#include <string_view>
#include <utility>

namespace corvina {

using bridge::SaveRequest;
using bridge::SaveResult;

struct GtkExportSaver::Job {
  GtkExportSaver* saver;  // lives as long as the program's window
  SaveRequest request;
  std::function<void(SaveResult)> done;
  std::string chosen_name;  // the chosen file's name, as the user sees it
  std::string print_error;
};

namespace {

using Job = GtkExportSaver::Job;

// The dialog's filter: files of the export's kind.
GtkFileFilter* kind_filter(std::string_view name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  if (name.ends_with(".pdf")) {
    gtk_file_filter_set_name(filter, "PDF (*.pdf)");
    gtk_file_filter_add_pattern(filter, "*.pdf");
  } else if (name.ends_with(".json")) {
    gtk_file_filter_set_name(filter, "JSON (*.json)");
    gtk_file_filter_add_pattern(filter, "*.json");
  } else {
    gtk_file_filter_set_name(filter, "Markdown (*.md)");
    gtk_file_filter_add_pattern(filter, "*.md");
  }
  return filter;
}

void on_written(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  g_autoptr(GError) error = nullptr;
  if (g_file_replace_contents_finish(G_FILE(source), result, nullptr, &error)) {
    job->saver->finish(job, {SaveResult::Outcome::Saved, job->chosen_name});
  } else {
    job->saver->finish(job, {SaveResult::Outcome::Failed, error->message});
  }
}

// WebKit reports a failure first, then the end of every print operation.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<Job*>(data)->print_error = error && error->message ? error->message : "printing failed";
}

void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* job = static_cast<Job*>(data);
  g_signal_handlers_disconnect_by_data(operation, job);
  g_object_unref(operation);  // the reference held since printing began
  if (job->print_error.empty()) {
    job->saver->finish(job, {SaveResult::Outcome::Saved, job->chosen_name});
  } else {
    job->saver->finish(job, {SaveResult::Outcome::Failed, job->print_error});
  }
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  g_autoptr(GFile) file =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)) : nullptr;
  g_signal_handlers_disconnect_by_data(dialog, job);
  g_object_unref(dialog);  // the reference taken when it was made
  if (file) {
    job->saver->chosen(job, file);
  } else {
    job->saver->finish(job, {SaveResult::Outcome::Cancelled, ""});
  }
}

}  // namespace

std::string GtkExportSaver::start_folder() const {
  if (!last_folder_.empty() && g_file_test(last_folder_.c_str(), G_FILE_TEST_IS_DIR)) return last_folder_;
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void GtkExportSaver::save(SaveRequest request, std::function<void(SaveResult)> done) {
  busy_ = true;
  auto* job = new Job{this, std::move(request), std::move(done), {}, {}};
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("导出会话", window_(), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_add_filter(chooser, kind_filter(job->request.name));  // the chooser takes it
  gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, job->request.name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkExportSaver::chosen(Job* job, GFile* file) {
  g_autoptr(GFile) folder = g_file_get_parent(file);
  g_autofree char* folder_path = folder ? g_file_get_path(folder) : nullptr;
  if (folder_path) last_folder_ = folder_path;
  g_autofree char* base = g_file_get_basename(file);
  g_autofree char* shown = g_filename_display_name(base);
  job->chosen_name = shown;

  if (job->request.kind == SaveRequest::Kind::Text) {
    // Written beside the file and moved over it, so a failed write leaves an old file whole. The
    // job keeps the text until the write has ended.
    g_autoptr(GBytes) bytes = g_bytes_new_static(job->request.content.data(), job->request.content.size());
    g_file_replace_contents_bytes_async(file, bytes, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, on_written, job);
    return;
  }

  WebKitWebView* view = view_();
  if (!view) {
    finish(job, {SaveResult::Outcome::Failed, "the window is gone"});
    return;
  }
  // GTK's own file printer, under the name GTK gives it in the user's language.
  g_autoptr(GtkPrintSettings) settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_autofree char* uri = g_file_get_uri(file);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  // The default paper of the user's locale.
  g_autoptr(GtkPageSetup) setup = gtk_page_setup_new();
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), job);
  webkit_print_operation_print(operation);
}

void GtkExportSaver::finish(Job* job, SaveResult result) {
  busy_ = false;
  auto done = std::move(job->done);
  delete job;
  try {
    if (done) done(std::move(result));
  } catch (const std::exception& error) {
    // Nothing may cross back into GLib's callbacks.
    g_warning("export: could not answer the page: %s", error.what());
  }
}

}  // namespace corvina
