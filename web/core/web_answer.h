#pragma once

#include <emscripten/val.h>

#include <string>

namespace pk10 {

// The page's calls answer a plain object: {ok: true, ...} with what was asked for, or
// {ok: false, error} saying why there is none.
inline emscripten::val success() {
    emscripten::val result = emscripten::val::object();
    result.set("ok", true);
    return result;
}

inline emscripten::val failure(const std::string& why) {
    emscripten::val result = emscripten::val::object();
    result.set("ok", false);
    result.set("error", why);
    return result;
}

}  // namespace pk10
