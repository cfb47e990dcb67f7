#include "app/spell_checking.h"

#include <optional>
#include <set>

#include "core/cjk_dictionary.h"
#include "core/spell_languages.h"

namespace corvina {
namespace {

void set_languages(WebKitWebContext* context, const std::vector<std::string>& tags) {
  std::vector<const gchar*> list;
  list.reserve(tags.size() + 1);
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

// The engine keeps only the languages whose dictionary it could load, and gives back those, in order.
std::vector<std::string> loadable(WebKitWebContext* context, const std::vector<std::string>& tags) {
  set_languages(context, tags);
  std::vector<std::string> found;
  if (const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context)) {
    for (; *loaded; ++loaded) found.emplace_back(*loaded);
  }
  return found;
}

// The program's own data folder: share/corvina beside the executable's folder (/usr/bin and
// /usr/share/corvina installed, the build folder's shell/ and share/corvina in a build).
std::string own_data_directory() {
  g_autofree gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (!executable) return {};
  g_autofree gchar* bin = g_path_get_dirname(executable);
  g_autofree gchar* data = g_build_filename(bin, "..", "share", "corvina", nullptr);
  g_autofree gchar* canonical = g_canonicalize_filename(data, nullptr);
  return canonical;
}

}  // namespace

void offer_own_dictionaries() {
  const std::string data = own_data_directory();
  if (data.empty()) return;
  g_autofree gchar* dictionary = g_strdup_printf("%s/hunspell/%.*s.dic", data.c_str(),
                                                 static_cast<int>(kCjkSpellingTag.size()), kCjkSpellingTag.data());
  if (!g_file_test(dictionary, G_FILE_TEST_IS_REGULAR)) return;
  // enchant looks for hunspell dictionaries in the "hunspell" folder of each system data folder.
  // GLib reads XDG_DATA_DIRS once and keeps the list for the run, so the variable itself goes
  // back as it was: programs started from here (a link's browser) never see the folder.
  const gchar* current = g_getenv("XDG_DATA_DIRS");
  const std::optional<std::string> saved = current ? std::optional<std::string>(current) : std::nullopt;
  g_setenv("XDG_DATA_DIRS", data_dirs_with(data, current).c_str(), TRUE);
  g_get_system_data_dirs();
  if (saved) {
    g_setenv("XDG_DATA_DIRS", saved->c_str(), TRUE);
  } else {
    g_unsetenv("XDG_DATA_DIRS");
  }
}

std::vector<std::string> install_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) locale_names.emplace_back(*name);
  const std::vector<std::string> loaded = loadable(context, spelling_candidates(locale_names));
  const std::set<std::string> installed(loaded.begin(), loaded.end());
  std::vector<std::string> languages =
      spelling_languages(locale_names, [&installed](const std::string& tag) { return installed.count(tag) > 0; });
  // Each setting loads its dictionaries again: only when the choice differs from what is loaded.
  if (languages != loaded) set_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, languages.empty() ? FALSE : TRUE);
  return languages;
}

}  // namespace corvina
