// The board beside a server on Qt's event loop: the board's side runs on a thread of its own, as
// the real board runs beside the server, while this thread turns the event loop that hands the
// server its arrivals. Nothing here measures speed: the limits only keep a broken build from
// hanging the run.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace vorlane::test {

// Turns the event loop until `done` holds, calling `eachTurn` (if any) after every turn; false
// when `limitMs` passed first.
inline bool TurnUntil(const std::function<bool()>& done, int limitMs = 10000,
                      const std::function<void()>& eachTurn = {}, int turnMs = 5) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, turnMs);
    if (eachTurn)
      eachTurn();
  }
  return true;
}

// How long the board's exchange may take before the test fails naming it: far above any
// exchange's own time limits, so only one that is stuck meets it.
inline constexpr int BoardExchangeLimitMs = 60000;

// Runs `exchange` as the board and turns the event loop (calling `eachTurn` after every turn,
// for a test that ticks by hand) until it is over; gives what it returned. One that is not over
// within the limit fails the test, saying `what` it was, and the loop goes on turning until it
// ends (a thread cannot be left behind), so the failure is this test's, not a time-out of the
// whole run.
template <typename F>
auto AsBoard(F exchange, const std::function<void()>& eachTurn = {}, int turnMs = 5,
             const char* what = "the board's exchange") -> decltype(exchange()) {
  auto result = std::async(std::launch::async, std::move(exchange));
  const auto ready = [&] {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  if (!TurnUntil(ready, BoardExchangeLimitMs, eachTurn, turnMs)) {
    ADD_FAILURE() << what << " did not end within " << BoardExchangeLimitMs << " ms";
    while (!ready())
      QCoreApplication::processEvents(QEventLoop::AllEvents, turnMs);
  }
  return result.get();
}

}  // namespace vorlane::test
