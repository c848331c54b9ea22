// The golden sessions' server in a build with Qt: vorlane-headless itself, made of the replay's
// parts (its clock, its lines) with its output in a file, its drives changed as the web page
// changes them.
#pragma once

#include <filesystem>
#include <memory>

#include "golden_replay.h"

namespace vorlane::test {

std::unique_ptr<IReplayServer> HeadlessReplayServer(const TReplayParts& parts,
                                                    const std::filesystem::path& folder);

}  // namespace vorlane::test
