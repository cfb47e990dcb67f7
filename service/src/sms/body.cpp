/*
 * Parses and fills the operator's SMS body template. parseSmsBodyTemplate accepts only a JSON
 * object with "{code}" in one of its strings, found by the recursive mentions. fillSmsBody copies
 * the template through fill, replacing placeholders inside string values, and serializes the copy.
 * maskedPhone hides the middle of a number for log lines.
 */
#include "sms/body.hpp"

#include <stdexcept>

#include "text/json_text.hpp"

namespace corvina {

using nlohmann::json;

namespace {

bool mentions(const json& value, const std::string& placeholder) {
  if (value.is_string()) return value.get<std::string>().find(placeholder) != std::string::npos;
  // Iterating an object visits its values only, so a key holding "{code}" does not satisfy the
  // check.
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (mentions(item, placeholder)) return true;
    }
  }
  return false;
}

json fill(const json& value, const std::string& phone, const std::string& code) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    // One pass per placeholder over the template's own text: a phone cannot bring in "{code}".
    std::string out;
    // For example, "a{code}" with code 123 becomes "a123". Replaced text is never scanned again.
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 7, "{phone}") == 0) {
        out += phone;
        i += 7;
      } else if (text.compare(i, 6, "{code}") == 0) {
        out += code;
        i += 6;
      } else {
        out += text[i++];
      }
    }
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    // Keys are copied unchanged; only the values are filled.
    for (const auto& [key, item] : value.items()) out[key] = fill(item, phone, code);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(fill(item, phone, code));
    return out;
  }
  return value;
}

}  // namespace

json parseSmsBodyTemplate(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::invalid_argument("the SMS body template is not JSON");
  if (!parsed.is_object()) throw std::invalid_argument("the SMS body template must be a JSON object");
  if (!mentions(parsed, "{code}"))
    throw std::invalid_argument("the SMS body template has no \"{code}\" in its strings");
  return parsed;
}

std::string fillSmsBody(const json& bodyTemplate, const std::string& phone, const std::string& code) {
  return jsonText(fill(bodyTemplate, phone, code));
}

std::string maskedPhone(const std::string& phone) {
  // For example, "13812348000" keeps 3 and 4 characters around 4 stars. "12345" becomes "*****",
  // and a 7-character phone is shown whole.
  if (phone.size() < 7) return std::string(phone.size(), '*');
  return phone.substr(0, 3) + std::string(phone.size() - 7, '*') + phone.substr(phone.size() - 4);
}

}  // namespace corvina
