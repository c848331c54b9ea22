// How the API says no: one type for every refusal, its kind mapped to the HTTP status in one
// place, its words for the person reading them.
#pragma once

#include <QString>
#include <optional>

#include "http_server.h"

namespace vorlane {

enum class TFault {
  BadRequest,      // the request itself is wrong: a body, a name, a drive number
  NotFound,        // nothing of that name
  NotAllowed,      // that method is not done there
  Conflict,        // the state forbids it now: a drive holds an image, a name is taken
  LengthRequired,  // an upload without its size
  TooLarge,        // above a limit
  TooSoon,         // an address that owes a wait
  Busy,            // the server has as many of these under way as it takes
  Failed,          // the system refused; the words say why
};

struct TApiError {
  TFault Fault;
  QString Message;
  THeaderList Headers = {};
};

// What a handler gives back: nothing when it has answered (or will), or the refusal to send.
using TApiResult = std::optional<TApiError>;

int StatusOf(TFault fault);

inline void Refuse(THttpConnection& c, const TApiError& error) {
  c.ReplyError(StatusOf(error.Fault), error.Message, error.Headers);
}

}  // namespace vorlane
