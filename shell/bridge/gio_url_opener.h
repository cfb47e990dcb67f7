// Opens addresses with the desktop's default handler for their scheme (GIO).
#pragma once

#include "bridge/core/host_services.h"

namespace corvina {

class GioUrlOpener final : public bridge::UrlOpener {
public:
  std::optional<std::string> open(const std::string& url) override;
};

}  // namespace corvina
