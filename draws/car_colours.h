#pragma once

#include <array>
#include <string_view>

namespace pk10 {

// How result pages colour the cars: each car's number on its own colour, with black or white
// text, whichever reads on it (contrast of 4.5:1 at least).
struct CarColour {
    std::string_view background;  // CSS hex, "#rrggbb"
    std::string_view text;
};

// Cars 1..10 in order: yellow, blue, dark grey, orange, cyan, violet-blue, light grey, red,
// maroon, green.
inline constexpr std::array<CarColour, 10> kCarColours{{
    {"#e6de00", "#000000"},
    {"#0092dd", "#000000"},
    {"#4b4b4b", "#ffffff"},
    {"#ff7600", "#000000"},
    {"#17e2e5", "#000000"},
    {"#5234ff", "#ffffff"},
    {"#bfbfbf", "#000000"},
    {"#ff2600", "#000000"},
    {"#780b00", "#ffffff"},
    {"#07bf00", "#000000"},
}};

// The colours of car `car` (1..10); nullptr for any other number.
inline constexpr const CarColour* carColour(int car) {
    return car >= 1 && car <= static_cast<int>(kCarColours.size())
               ? &kCarColours[static_cast<std::size_t>(car - 1)]
               : nullptr;
}

}  // namespace pk10
