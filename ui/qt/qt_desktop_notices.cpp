/*
 * Posts desktop notices through the freedesktop Notifications service on D-Bus, falling back to a
 * tray balloon and otherwise to a single log line. When no connection is given, the session bus is
 * taken on the first post. Each notice kind remembers the id the service returned, so the next
 * notice of that kind replaces the previous one instead of stacking. After the first failed reply,
 * every later post goes straight to the fallback.
 */
#include "ui/qt/qt_desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "ui/qt/qt_text.h"

namespace pk10 {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The menu entry's name: the desktop shows the product's icon and groups its notices by it.
const QString kDesktopEntry = QStringLiteral("io.github.pk10.PlanTool");

}  // namespace

QtDesktopNotices::QtDesktopNotices(Log log, std::optional<QDBusConnection> bus)
    : bus_(std::move(bus)), log_(std::move(log)) {}

void QtDesktopNotices::post(NoticeKind kind, std::string_view summary, std::string_view body) {
    const QString title = qs(summary);
    const QString text = qs(body);
    if (!bus_) {
        bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_->isConnected() || serviceFailed_) {
        postElsewhere(title, text);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    // The arguments follow the Notify signature: application name, id to replace, icon, summary,
    // body, no actions, hints, and -1 for the server's default timeout.
    call << title << ids_[index(kind)] << kDesktopEntry << title << text << QStringList() << hints
         << -1;
    // The call is asynchronous; the watcher is parented to this object and deleted once its reply
    // has been handled.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, kind, title, text](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<quint32> reply = *done;
                if (reply.isError()) {
                    // One failed reply sends every later post to the fallback, and this notice is
                    // shown there too.
                    serviceFailed_ = true;
                    postElsewhere(title, text);
                    return;
                }
                ids_[index(kind)] = reply.value();
            });
}

void QtDesktopNotices::postElsewhere(const QString& summary, const QString& body) {
    if (tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable() &&
        QSystemTrayIcon::supportsMessages()) {
        // The tray shows one balloon at a time: a new one replaces the last.
        tray_->showMessage(summary, body, QSystemTrayIcon::Information);
        return;
    }
    // The missing-notice condition is logged once, and only when a log is set.
    if (!toldNone_) {
        toldNone_ = true;
        if (log_) {
            log_("no desktop notification service and no tray: notices are not shown");
        }
    }
}

}  // namespace pk10
