#pragma once

#include <optional>
#include <string>

namespace pk10 {

// Why the last update failed, as the updater left word of it for the program started after it.
class UpdateFailureSource {
public:
    virtual ~UpdateFailureSource() = default;
    // The reason, once; nothing when the last update did not fail.
    virtual std::optional<std::string> takeFailure() = 0;
};

}  // namespace pk10
