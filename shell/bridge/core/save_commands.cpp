/*
 * Turns the page's two save messages into a checked SaveRequest and hands it to a FileSaver,
 * passing every other command name to the next handler. read_save_request checks the offered file
 * name against the extensions of its kind and, for text only, the content's type and size.
 * save_commands runs that check first, then refuses when no saver or no `later` is present or a
 * dialog is already open, and otherwise answers the page once the saver calls back.
 */
#include "bridge/core/save_commands.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvina::bridge {

namespace {

constexpr const char* kSaveText = "saveExport";
constexpr const char* kSavePdf = "saveExportPdf";

constexpr std::array<std::string_view, 2> kTextExtensions{".md", ".json"};
constexpr std::array<std::string_view, 1> kPdfExtensions{".pdf"};

// What is wrong with `name` as the file name offered in the dialog, or "" when nothing is.
template <std::size_t N>
std::string name_fault(std::string_view name, const std::array<std::string_view, N>& extensions) {
  if (name.empty()) return "expected a file name";
  // Counted in bytes: 85 three-byte characters (255 bytes) pass, 86 (258 bytes) are refused.
  if (name.size() > kSaveNameLimit) return "the file name is longer than 255 bytes";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // A folder separator or a control character would make it more (or other) than one name.
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return "expected a plain file name";
  }
  // A leading dot is refused, which also shuts out "." and ".." and a bare extension such as
  // ".pdf".
  if (name.front() == '.') return "expected a plain file name";
  for (const std::string_view extension : extensions) {
    // The comparison is case-sensitive, so "notes.MD" matches no listed suffix and is refused.
    if (name.size() > extension.size() && name.ends_with(extension)) return "";
  }
  // Joins the allowed suffixes for the message, e.g. ".md or .json" for text and ".pdf" alone for
  // PDF.
  std::string wanted;
  for (const std::string_view extension : extensions) wanted += (wanted.empty() ? "" : " or ") + std::string(extension);
  return "expected a name ending in " + wanted;
}

}  // namespace

std::variant<SaveRequest, std::string> read_save_request(const std::string& command, const Json& args) {
  // Every command name other than kSavePdf is read as the text kind; save_commands only calls this
  // with one of the two names.
  const bool pdf = command == kSavePdf;
  const auto name = args.find("name");
  if (name == args.end() || !name->is_string()) return invalid_args_text("name", command, "expected a string");
  SaveRequest request{pdf ? SaveRequest::Kind::Pdf : SaveRequest::Kind::Text, name->get<std::string>(), {}};
  const std::string fault = pdf ? name_fault(request.name, kPdfExtensions) : name_fault(request.name, kTextExtensions);
  if (!fault.empty()) return invalid_args_text("name", command, fault);
  // A PDF request returns with empty content and never looks at "content".
  if (pdf) return request;

  const auto content = args.find("content");
  if (content == args.end() || !content->is_string()) return invalid_args_text("content", command, "expected a string");
  const auto& text = content->get_ref<const std::string&>();
  // A text of exactly kSaveContentLimit bytes passes; the message divides the limit by 1 MiB,
  // giving "longer than 32 MiB".
  if (text.size() > kSaveContentLimit) {
    return invalid_args_text("content", command,
                             "longer than " + std::to_string(kSaveContentLimit / (1024 * 1024)) + " MiB");
  }
  request.content = text;
  return request;
}

CommandHandler save_commands(std::shared_ptr<FileSaver> saver, LaterScripts later, CommandHandler next) {
  return [saver = std::move(saver), later = std::move(later), next = std::move(next)](
             const std::string& command, const Json& args, Responder& responder) {
    if (command != kSaveText && command != kSavePdf) {
      next(command, args, responder);
      return;
    }
    // Arguments are checked before availability, so a page with bad arguments hears what is wrong
    // even where saving is unavailable.
    auto read = read_save_request(command, args);
    if (const auto* fault = std::get_if<std::string>(&read)) {
      responder.reject(*fault);
      return;
    }
    if (!saver || !later) {
      responder.reject("saving files is not available here");
      return;
    }
    // One dialog at a time: a second one would stand over the first, unrelated to it.
    if (saver->busy()) {
      responder.reject("a save dialog is already open");
      return;
    }
    // The responder's later handle is taken now; when the saver reports, the answer built from it
    // goes through `later` to reach the page after the dialog has closed.
    saver->save(std::get<SaveRequest>(std::move(read)), [answer = responder.later(), later](const SaveResult& result) {
      switch (result.outcome) {
        // detail is the name the user chose in the dialog, which may differ from the one the page
        // offered.
        case SaveResult::Outcome::Saved: later(answer.resolve({{"saved", true}, {"name", result.detail}})); break;
        case SaveResult::Outcome::Cancelled: later(answer.resolve({{"saved", false}})); break;
        case SaveResult::Outcome::Failed: later(answer.reject(result.detail)); break;
      }
    });
  };
}

}  // namespace corvina::bridge
