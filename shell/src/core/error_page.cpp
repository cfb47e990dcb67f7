/*
 * Builds the error page as one string: fixed markup and styles, the fixed reason for the failure,
 * then the caller's detail and address passed through escape_html.
 */
#include "core/error_page.h"

namespace corvina {
namespace {

std::string_view reason_text(PageFailure failure) {
  switch (failure) {
    case PageFailure::kCrashed: return "显示页面的进程反复崩溃。";
    case PageFailure::kOutOfMemory: return "显示页面的进程用尽了内存。";
    case PageFailure::kKilled: return "显示页面的进程被终止了。";
    case PageFailure::kLoadFailed: return "页面加载失败。";
  }
  // Reached only for a value outside the four enumerators.
  return "页面加载失败。";
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  // The input's size is only a lower bound, since each escape makes the output longer.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string error_page_html(PageFailure failure, std::string_view detail, std::string_view address) {
  std::string html =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"color-scheme\" content=\"light dark\"><title></title><style>"
      "html,body{height:100%;margin:0}"
      "body{display:flex;align-items:center;justify-content:center;font:16px/1.6 sans-serif}"
      "main{max-width:32em;padding:2em;text-align:center}"
      "h1{font-size:1.4em;margin:0 0 .5em}"
      "code{display:block;margin:1em 0;font-size:.85em;opacity:.7;word-break:break-all}"
      "button{font:inherit;padding:.5em 2em;border-radius:.5em;border:0;background:#3b6cf6;color:#fff;cursor:pointer}"
      "</style></head><body><main><h1>Corvina 无法显示页面</h1><p id=\"reason\">";
  html += reason_text(failure);
  html += "</p><code id=\"detail\">";
  html += escape_html(detail);
  // The address sits in a double-quoted attribute, and escaping keeps it there; the browser turns
  // the references back, so dataset.address yields the original text.
  html += "</code><button id=\"reload\" type=\"button\" data-address=\"";
  html += escape_html(address);
  // location.replace swaps the current history entry, so going back does not return to this page.
  html += "\" onclick=\"location.replace(this.dataset.address)\" autofocus>重新加载</button></main></body></html>";
  return html;
}

}  // namespace corvina
