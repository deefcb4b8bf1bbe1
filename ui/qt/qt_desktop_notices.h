#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ui/desktop_notices.h"

namespace pk10 {

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus); the tray icon's balloon where no service answers; where neither exists, nothing,
// said once to the log. A call never waits for the service: its answer (the notice's id, which
// the next notice of its kind replaces) arrives later.
class QtDesktopNotices final : public QObject, public DesktopNotices {
    Q_OBJECT
public:
    using Log = std::function<void(const std::string&)>;

    // `bus`: where the service is looked for; none: the session bus, joined at the first notice
    // so a program that never notifies never connects.
    explicit QtDesktopNotices(Log log, std::optional<QDBusConnection> bus = std::nullopt);

    void post(NoticeKind kind, std::string_view summary, std::string_view body) override;
    // Where the balloon stands in for the service; forgotten when the icon goes.
    void setTray(QSystemTrayIcon* tray) { tray_ = tray; }

    // The service's id of the newest notice of a kind; 0 before its answer.
    quint32 noticeId(NoticeKind kind) const { return ids_[index(kind)]; }
    // Whether the service failed to answer and the balloon (or nothing) stands in.
    bool serviceFailed() const { return serviceFailed_; }

private:
    static std::size_t index(NoticeKind kind) { return kind == NoticeKind::Forecast ? 0 : 1; }
    void postElsewhere(const QString& summary, const QString& body);

    std::optional<QDBusConnection> bus_;
    Log log_;
    QPointer<QSystemTrayIcon> tray_;
    std::array<quint32, 2> ids_{};
    bool serviceFailed_ = false;
    bool toldNone_ = false;
};

}  // namespace pk10
