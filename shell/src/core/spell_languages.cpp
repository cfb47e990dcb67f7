/*
 * Derives spell-check language tags from locale names. spelling_tag trims a name to its tag, and
 * spelling_candidates lists every tag worth probing. spelling_languages keeps, in the user's
 * order, the tags that the has_dictionary callback accepts, one per language.
 */
#include "core/spell_languages.h"

#include <algorithm>

#include "core/cjk_dictionary.h"

namespace corvina {
namespace {

std::string_view language_of(std::string_view tag) { return tag.substr(0, tag.find('_')); }

}  // namespace

std::string spelling_tag(std::string_view locale_name) {
  const std::string_view tag = locale_name.substr(0, locale_name.find_first_of(".@"));
  // The cut is at the first '.' or '@', so "C.UTF-8" gives "C", which returns empty like POSIX.
  if (tag.empty() || tag == "C" || tag == "POSIX") return {};
  return std::string(tag);
}

std::vector<std::string> spelling_candidates(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  const auto add = [&tags](std::string tag) {
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  };
  for (const std::string& name : locale_names) add(spelling_tag(name));
  add(std::string(kFallbackSpellingLanguage));
  add(std::string(kCjkSpellingTag));
  return tags;
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::function<bool(const std::string&)>& has_dictionary) {
  std::vector<std::string> chosen;
  for (const std::string& name : locale_names) {
    std::string tag = spelling_tag(name);
    if (tag.empty() || !has_dictionary(tag)) continue;
    // Languages are compared by the part before '_'. With en_GB.UTF-8, en_US and de_DE all
    // installed, the result is en_GB then de_DE.
    const bool language_taken = std::any_of(chosen.begin(), chosen.end(), [&tag](const std::string& other) {
      return language_of(other) == language_of(tag);
    });
    if (!language_taken) chosen.push_back(std::move(tag));
  }
  const std::string fallback(kFallbackSpellingLanguage);
  if (chosen.empty() && has_dictionary(fallback)) chosen.push_back(fallback);
  // Last, so that a word learnt goes to the user's own language.
  const std::string cjk(kCjkSpellingTag);
  // CJK is added only when some other language was chosen, so with no dictionaries at all checking
  // stays off.
  if (!chosen.empty() && has_dictionary(cjk)) chosen.push_back(cjk);
  return chosen;
}

}  // namespace corvina
