// WebDriver automation of the shell. Only a build made with CORVINA_AUTOMATION honours the
// "--automation" argument; every other build ignores it, so nothing read at run time can
// switch automation on in a release.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/shell_config.h"

namespace corvina {

// True when this build allows automation and the arguments ask for it.
bool automation_requested(int argc, char** argv);

// "--automation=unique": an automated run that is also the session's one instance, so that a
// later start hands over to the window the test drives. Plain "--automation" runs alone.
bool automation_as_the_instance(int argc, char** argv);

// Lets WebKitWebDriver attach to the context's sessions.
void allow_automation(WebKitWebContext* context);

struct AutomationTarget {
  const ShellConfig* config;
  WebKitWebView* view;  // the one view handed to every session
};

// "automation-started" on the web context: names the application and answers the session's
// "create-web-view" with the main view.
void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer target);

// Writes to standard error what the tests cannot read through WebDriver: the spell checking's
// languages, and each context menu's entries as it opens ("context menu: Paste | …", the
// engine's spelling guesses among them).
void report_spell_checking(const std::vector<std::string>& languages);
void report_context_menus(WebKitWebView* view);

}  // namespace corvina
