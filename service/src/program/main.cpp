// corvina-service: the stand-in chat service. Reads its flags and runs the service.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvina/version.h"
#include "program/config.hpp"
#include "program/wiring.hpp"

#ifndef CORVINA_SERVICE_DEFAULT_PORT
#define CORVINA_SERVICE_DEFAULT_PORT 8420
#endif
#ifndef CORVINA_SERVICE_DEFAULT_WEB_ROOT
#define CORVINA_SERVICE_DEFAULT_WEB_ROOT ""
#endif

int main(int argc, char** argv) {
  using namespace corvina;
  // Skips argv[0], the program name, so parseConfig sees only the flags.
  std::vector<std::string> args(argv + 1, argv + argc);
  ServiceConfig config;
  try {
    // The environment lookup maps an unset variable to nullopt. Any exception from parsing ends
    // the program with status 2, after the message and the usage text.
    config = parseConfig(args,
                         [](const char* name) -> std::optional<std::string> {
                           const char* value = std::getenv(name);
                           if (!value) return std::nullopt;
                           return std::string(value);
                         },
                         {CORVINA_SERVICE_DEFAULT_PORT, CORVINA_SERVICE_DEFAULT_WEB_ROOT});
  } catch (const std::exception& e) {
    std::cerr << "corvina-service: " << e.what() << "\n\n" << usageText();
    return 2;
  }
  // Help is checked before version, so asking for both prints only the usage text.
  if (config.showHelp) {
    std::cout << usageText();
    return 0;
  }
  if (config.showVersion) {
    std::cout << "corvina-service " << corvina::kVersion << "\n";
    return 0;
  }
  // Moved because runService takes the config by value and may overwrite its host.
  return runService(std::move(config));
}
