#pragma once
// Failures that reach a caller as an envelope. Handlers throw ApiError; one place (toEnvelope)
// turns it into the JSON answer and the HTTP status.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace corvina {

enum class ErrorKind {
  BadRequest,
  Unauthenticated,
  NoQuota,
  Forbidden,
  NotFound,
  WrongCode,
  TooLarge,
  RateLimited,
  Internal,
  Unavailable  // a service this one relies on (the SMS gateway) failed
};

class ApiError : public std::runtime_error {
public:
  ApiError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

private:
  ErrorKind kind_;
};

int envelopeCode(ErrorKind kind);
int httpStatus(ErrorKind kind);

struct ApiResponse {
  int status = 200;
  nlohmann::json body;
};

ApiResponse successEnvelope(nlohmann::json data);
ApiResponse failureEnvelope(const ApiError& error);

inline ApiError badRequest(const std::string& detail) { return {ErrorKind::BadRequest, "请求参数有误：" + detail}; }
inline ApiError notFound(const std::string& message) { return {ErrorKind::NotFound, message}; }
inline ApiError forbidden() { return {ErrorKind::Forbidden, "无权操作"}; }

}  // namespace corvina
