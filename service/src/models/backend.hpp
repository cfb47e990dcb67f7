#pragma once
// Model backends behind one interface. A generation reports the whole reply so far and its end
// to a sink, always on the event-loop thread; destroying the Generation cancels it, after which
// the sink hears nothing more.
#include <memory>
#include <string>
#include <vector>

#include "storage/conversations.hpp"

namespace corvina {

// What a model backend is asked to continue.
struct GenerationRequest {
  std::string model;
  std::string system;       // the app prompt of a run, or empty
  std::vector<Turn> turns;  // oldest first, ending with the question
  std::string appName;      // the app of a run; empty for an unsaved app's trial and for chat
  std::string soFar;        // a reply taken over from a lost instance: its text so far, to continue
};

class ReplySink {
public:
  virtual ~ReplySink() = default;
  virtual void onText(const std::string& wholeReply) = 0;
  // `error` is empty for a reply that ran to its end. The sink may destroy the generation here.
  virtual void onEnd(const std::string& error) = 0;
};

class Generation {
public:
  virtual ~Generation() = default;
};

class ModelBackend {
public:
  virtual ~ModelBackend() = default;
  virtual std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& sink) = 0;
  // Whether a reply's text so far (GenerationRequest::soFar) can be continued; a backend that
  // cannot leaves a reply taken over as it stood.
  virtual bool canContinue() const { return false; }
};

}  // namespace corvina
