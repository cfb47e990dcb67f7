// MIME type of a served asset: content detection first, then the file-name extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvina {

// Recognises a type from the leading bytes by a fixed signature table (images, audio,
// video, fonts, archives, documents; HTML, XML and shell-script text). Independent of the
// machine's MIME database on purpose: the answer must not change from one desktop to another.
std::optional<std::string_view> detect_content_type(std::span<const std::uint8_t> bytes);

// The extension table: text after the last ".", compared exactly; unknown -> "text/html".
std::string_view mime_type_for_extension(std::string_view name);

// The whole rule: names ending ".svg" skip detection; a detected "text/plain" is ignored.
std::string mime_type_for(std::string_view requested_name, std::span<const std::uint8_t> bytes);

}  // namespace corvina
