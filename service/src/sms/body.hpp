#pragma once
// The SMS gateway's request body: an operator-written JSON template whose strings may hold the
// placeholders {phone} and {code}. They are replaced inside the parsed JSON, so neither value can
// change the body's structure.
#include <nlohmann/json.hpp>
#include <string>

namespace corvina {

inline constexpr const char* kDefaultSmsBodyTemplate = R"({"phone":"{phone}","code":"{code}"})";

// Throws std::invalid_argument naming the fault: not JSON, not an object, or no "{code}" anywhere.
nlohmann::json parseSmsBodyTemplate(const std::string& text);

// The body for one message, as JSON text.
std::string fillSmsBody(const nlohmann::json& bodyTemplate, const std::string& phone, const std::string& code);

// The phone with its middle digits hidden, for log lines ("138****8000").
std::string maskedPhone(const std::string& phone);

}  // namespace corvina
