#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <string_view>

#include "draws/car_colours.h"

namespace pk10 {

// A car's colours (draws/car_colours.h) as Qt takes them.
struct CarNumberColours {
    QColor background;
    QColor text;
};

// The colours of the car a number names ("03", "3" or 3); nullopt for anything but 1..10.
inline std::optional<CarNumberColours> carNumberColours(int car) {
    const CarColour* colour = carColour(car);
    if (colour == nullptr) {
        return std::nullopt;
    }
    const auto qcolour = [](std::string_view hex) {
        return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
    };
    return CarNumberColours{qcolour(colour->background), qcolour(colour->text)};
}

inline std::optional<CarNumberColours> carNumberColours(const QString& number) {
    bool read = false;
    const int car = number.trimmed().toInt(&read);
    return read ? carNumberColours(car) : std::nullopt;
}

}  // namespace pk10
