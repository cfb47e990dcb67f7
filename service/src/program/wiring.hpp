#pragma once
// The program's wiring: from the settings to a running service. Opens the database, repairs what
// a crash left, makes the SMS sender, the model backend, the reply streams, the API router and the
// HTTP server, listens, and runs the event loop until SIGINT or SIGTERM.
#include "program/config.hpp"

namespace corvina {

// Returns the process's exit status; a service that cannot start says why in the log.
int runService(ServiceConfig config);

}  // namespace corvina
