// Saving a conversation's export from the page: the page offers a file name and the bytes (a
// text), or asks for a PDF of the print view it shows; the user picks the place in the desktop's
// save dialog; the host writes the file; the page hears whether it was saved. The page names
// only the file, never a folder: the place is the user's choice in the dialog.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "bridge/core/commands.h"

namespace corvina::bridge {

// The largest text an export may hand over (UTF-8 bytes): a conversation of a thousand long
// replies stays well below it, a page that runs away does not reach the disk.
inline constexpr std::size_t kSaveContentLimit = 32u * 1024 * 1024;
// The longest file name offered (bytes, as file systems count them).
inline constexpr std::size_t kSaveNameLimit = 255;

struct SaveRequest {
  enum class Kind { Text, Pdf } kind = Kind::Text;
  std::string name;     // one plain file name with the extension of its kind
  std::string content;  // Text: the bytes to write
  bool operator==(const SaveRequest&) const = default;
};

struct SaveResult {
  enum class Outcome { Saved, Cancelled, Failed } outcome = Outcome::Cancelled;
  std::string detail;  // Saved: the file's name as chosen; Failed: the reason
  bool operator==(const SaveResult&) const = default;
};

// The desktop's side: the save dialog and the writing. The glue supplies GTK's, tests a
// recording one.
struct FileSaver {
  virtual ~FileSaver() = default;
  // While a dialog is open or a file is being written; a further request is refused meanwhile.
  virtual bool busy() const = 0;
  // Shows the save dialog offering `request.name` and, once the user chose, writes the file;
  // calls `done` exactly once, later, with what became of it.
  virtual void save(SaveRequest request, std::function<void(SaveResult)> done) = 0;
};

// The request in a "saveExport" {name, content} or "saveExportPdf" {name} message, or the
// argument-failure text saying what is wrong with it.
std::variant<SaveRequest, std::string> read_save_request(const std::string& command, const Json& args);

// "saveExport" and "saveExportPdf": answered later through `later`, with {"saved": true, "name"}
// or {"saved": false} (the dialog was cancelled), or a failure text; every other name goes to
// `next`.
CommandHandler save_commands(std::shared_ptr<FileSaver> saver, LaterScripts later, CommandHandler next);

}  // namespace corvina::bridge
