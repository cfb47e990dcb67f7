// The engine's spell checking with the system's dictionaries (enchant, through WebKit): the
// user's locale's languages that have one, else American English, else off. The engine marks
// misspelt words in editable fields that allow it and puts its guesses in the context menu.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace corvina {

// Sets the context's languages and turns checking on, or off where no dictionary is installed.
// Returns the languages in force (none when off).
std::vector<std::string> install_spell_checking(WebKitWebContext* context);

}  // namespace corvina
