// The languages the engine's spell checker uses: those of the user's locale that have an
// installed dictionary, else American English where its dictionary is installed, else none
// (spell checking off). Beside them, where checking is on, the program's own dictionary that
// accepts any run of CJK characters (see cjk_dictionary.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvina {

// The language tag of a locale name as GLib lists them ("en_US.UTF-8@euro" is "en_US");
// empty for the C and POSIX locales, which name no language.
std::string spelling_tag(std::string_view locale_name);

// The tags worth asking for, in the user's order, each once, then the fallback and the CJK one.
std::vector<std::string> spelling_candidates(const std::vector<std::string>& locale_names);

// The languages to check: the user's tags that have a dictionary, in the user's order, one per
// language (a bare "en" after "en_US" adds nothing); else the fallback when it has one; else
// none. Then, unless none, the CJK dictionary when it is there.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::function<bool(const std::string&)>& has_dictionary);

inline constexpr std::string_view kFallbackSpellingLanguage = "en_US";

}  // namespace corvina
