/*
 * Maps each ErrorKind to the code inside the JSON envelope and to the HTTP status, and builds the
 * success and failure envelopes from them.
 */
#include "api/error.hpp"

namespace corvina {

int envelopeCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadRequest: return 400;
    case ErrorKind::Unauthenticated: return 401;
    case ErrorKind::NoQuota: return 402;
    case ErrorKind::Forbidden: return 403;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::WrongCode: return 409;
    case ErrorKind::TooLarge: return 413;
    case ErrorKind::RateLimited: return 429;
    case ErrorKind::Internal: return 500;
    case ErrorKind::Unavailable: return 503;
  }
  // Reached only for a value outside the listed kinds.
  return 500;
}

int httpStatus(ErrorKind kind) {
  switch (kind) {
    // Business refusals are ordinary answers; only protocol-level failures change the status.
    case ErrorKind::NoQuota:
    // A NoQuota error therefore goes out as HTTP 200 with code 402 in the envelope.
    case ErrorKind::WrongCode: return 200;
    default: return envelopeCode(kind);
  }
}

ApiResponse successEnvelope(nlohmann::json data) {
  // Success always carries code 0 and message ok.
  return {200, nlohmann::json{{"code", 0}, {"message", "ok"}, {"data", std::move(data)}}};
}

ApiResponse failureEnvelope(const ApiError& error) {
  return {httpStatus(error.kind()), nlohmann::json{{"code", envelopeCode(error.kind())}, {"message", error.what()}}};
}

}  // namespace corvina
