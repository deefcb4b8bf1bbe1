#pragma once

#include <boost/beast/core/string.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pk10::testing {

// Header fields as the loopback client and server keep them, in the order they came.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first field called `name` (any case), "" when absent.
inline std::string headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [field, value] : headers) {
        if (boost::beast::iequals(field, name)) {
            return value;
        }
    }
    return {};
}

}  // namespace pk10::testing
