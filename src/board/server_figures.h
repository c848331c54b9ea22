// The server's own answer times, fetched from its web side (/api/answers) while the bench runs,
// so that the bench can print them beside its own round trips: the difference is the line's.
#pragma once

#include <array>
#include <string>

#include "answer_times.h"

namespace vorlane {

using TAnswerHistograms = std::array<TLatencyHistogram, AnswerKindCount>;

// `url` is http://HOST:PORT, or http://:PASSWORD@HOST:PORT for a page that asks one. False, with
// why, when the server cannot be reached or does not answer as a Vorlane server's web side.
bool FetchAnswerTimes(const std::string& url, int timeoutMs, TAnswerHistograms& times,
                      std::string& reason);

// Reads /api/answers' reply body.
bool ParseAnswerTimes(const std::string& json, TAnswerHistograms& times, std::string& reason);

}  // namespace vorlane
