#pragma once

#include <QSet>
#include <QWebEnginePage>

#include "protocol/tls_trust.h"
#include "ui/qt/advert_box.h"

class QWebEngineCertificateError;
class QWebEngineView;

namespace pk10 {

// The page of the advert box: lets its own loads through and puts every other navigation of
// the main frame, every link click and every new window (target=_blank, window.open) to the
// box's handler. With the system's store the engine's own verdict on certificates stands and the
// handler's answer lets a navigation through. With a trust of its own (the program's built-in
// authority) the page shows only https pages on the service's host whose server that trust
// vouches for, checked before the engine connects, whatever the engine would take by itself:
// only its own loads (and their redirects on that host) move it, and it fetches nothing from
// elsewhere.
class AdvertPage final : public QWebEnginePage {
    Q_OBJECT
public:
    AdvertPage(AdvertBox& box, const TlsTrust& trust, const QString& serviceHost, QObject* parent);

    // Starts the program's own load of `address`; ownLoadEnded tells how it ended.
    void loadOwn(const QUrl& address);

    // With a trust of its own: whether the page may fetch `url`, an https address on the
    // service's host at a port whose server the trust has vouched for.
    bool mayFetch(const QUrl& url) const;
    bool ownTrust() const { return !trust_.usesSystemStore(); }
    bool onServiceHost(const QUrl& url) const;

signals:
    // The program's own load came to its end: `shown` when its page loaded.
    void ownLoadEnded(bool shown);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void onCertificateError(QWebEngineCertificateError error);
    // Checks the server of `url` under the trust off the GUI thread, then loads it.
    void vouchThenLoad(const QUrl& url);
    void endOwnLoad(bool shown);

    AdvertBox* box_;
    TlsTrust trust_;
    QString serviceHost_;
    QSet<int> vouchedPorts_;
    int generation_ = 0;  // counts own loads; a check for an older one is dropped
    int redirects_ = 0;
    bool ownLoadPending_ = false;
    bool ownLoadRunning_ = false;
    bool vouching_ = false;  // an own load waits for a check; the engine's abort is not its end
};

class AdvertWebView final : public AdvertBox {
    Q_OBJECT
public:
    // `trust` says whom an https advert page must be vouched for by, as for the service.
    // `serviceHost`: the host of the service's own address.
    explicit AdvertWebView(const TlsTrust& trust = {}, const QString& serviceHost = {},
                           QWidget* parent = nullptr);

    void setAddress(const QUrl& address) override;
    QUrl address() const override;
    QWebEngineView* view() const { return view_; }
    AdvertPage* page() const { return page_; }

private:
    QWebEngineView* view_;
    AdvertPage* page_;
};

}  // namespace pk10
