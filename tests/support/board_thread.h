// The board beside a server on Qt's event loop: the board's side runs on a thread of its own, as
// the real board runs beside the server, while this thread turns the event loop that hands the
// server its arrivals. Nothing here measures speed: the limits only keep a broken build from
// hanging the run.
#pragma once

#include <QCoreApplication>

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

// Runs `exchange` as the board and turns the event loop (calling `eachTurn` after every turn,
// for a test that ticks by hand) until it is over; gives what it returned.
template <typename F>
auto AsBoard(F exchange, const std::function<void()>& eachTurn = {}, int turnMs = 5)
    -> decltype(exchange()) {
  auto result = std::async(std::launch::async, std::move(exchange));
  TurnUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            60000, eachTurn, turnMs);
  return result.get();
}

}  // namespace vorlane::test
