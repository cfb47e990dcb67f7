#include "app/spell_checking.h"

#include <set>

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

// The engine keeps only the languages whose dictionary it could load, and gives back those.
std::set<std::string> loadable(WebKitWebContext* context, const std::vector<std::string>& tags) {
  set_languages(context, tags);
  std::set<std::string> found;
  if (const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context)) {
    for (; *loaded; ++loaded) found.emplace(*loaded);
  }
  return found;
}

}  // namespace

std::vector<std::string> install_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) locale_names.emplace_back(*name);
  const std::set<std::string> installed = loadable(context, spelling_candidates(locale_names));
  std::vector<std::string> languages =
      spelling_languages(locale_names, [&installed](const std::string& tag) { return installed.count(tag) > 0; });
  set_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, languages.empty() ? FALSE : TRUE);
  return languages;
}

}  // namespace corvina
