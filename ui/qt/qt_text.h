#pragma once

#include <QString>
#include <string_view>

namespace pk10 {

// The program's texts are UTF-8 in memory; Qt takes them as QString.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace pk10
