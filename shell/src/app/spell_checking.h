// The engine's spell checking with the system's dictionaries (enchant, through WebKit): the
// user's locale's languages that have one, else American English, else off. The engine marks
// misspelt words in editable fields that allow it and puts its guesses in the context menu.
// Beside the user's language, the program's own dictionary that accepts any run of CJK
// characters: Chinese is never marked, a misspelt Latin word next to it still is.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace corvina {

// Makes the program's own dictionaries visible to enchant. Before anything reads the system's
// data folders (before GTK starts).
void offer_own_dictionaries();

// Sets the context's languages and turns checking on, or off where no dictionary is installed.
// Returns the languages in force (none when off).
std::vector<std::string> install_spell_checking(WebKitWebContext* context);

}  // namespace corvina
