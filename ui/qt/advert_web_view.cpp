#include "ui/qt/advert_web_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslCertificate>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "protocol/tls_check.h"

namespace pk10 {

namespace {

// The page behind a new window: the address it is asked to open goes to the handler, and the
// page never shows; the advert box keeps its own page.
class NewWindowCatcher final : public QWebEnginePage {
public:
    NewWindowCatcher(AdvertBox& box, QObject* parent) : QWebEnginePage(parent), box_(&box) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        box_->allowNavigation(url);
        deleteLater();
        return false;
    }

private:
    AdvertBox* box_;
};

// With a trust of its own, nothing reaches the engine's network but what the page may fetch;
// the main frame's navigations on the service's host are left to acceptNavigationRequest,
// which sends a redirect to another port through the trust's check first.
class ServiceHostOnly final : public QWebEngineUrlRequestInterceptor {
public:
    ServiceHostOnly(const AdvertPage& page, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), page_(&page) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const bool mainFrame =
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        if (!page_->mayFetch(url) && !(mainFrame && page_->onServiceHost(url))) {
            info.block(true);
        }
    }

private:
    const AdvertPage* page_;
};

}  // namespace

AdvertPage::AdvertPage(AdvertBox& box, const TlsTrust& trust, const QString& serviceHost,
                       QObject* parent)
    : QWebEnginePage(parent), box_(&box), trust_(trust), serviceHost_(serviceHost) {
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ownLoadRunning_ && !vouching_) {
            ownLoadRunning_ = false;
            emit ownLoadEnded(ok);
        }
    });
    if (ownTrust()) {
        connect(this, &QWebEnginePage::certificateError, this, &AdvertPage::onCertificateError);
        setUrlRequestInterceptor(new ServiceHostOnly(*this, this));
    }
}

bool AdvertPage::onServiceHost(const QUrl& url) const {
    return !serviceHost_.isEmpty() && url.scheme() == QLatin1String("https") &&
           url.host().compare(serviceHost_, Qt::CaseInsensitive) == 0;
}

bool AdvertPage::mayFetch(const QUrl& url) const {
    return onServiceHost(url) && vouchedPorts_.contains(url.port(443));
}

void AdvertPage::loadOwn(const QUrl& address) {
    if (!ownTrust()) {
        ownLoadPending_ = true;
        load(address);
        return;
    }
    ++generation_;
    redirects_ = 0;
    // Each own load checks its servers again.
    vouchedPorts_.clear();
    if (!onServiceHost(address)) {
        // Ends after the caller has had the chance to listen.
        QMetaObject::invokeMethod(
            this, [this] { endOwnLoad(false); }, Qt::QueuedConnection);
        return;
    }
    vouchThenLoad(address);
}

void AdvertPage::vouchThenLoad(const QUrl& url) {
    vouching_ = true;
    const int generation = generation_;
    QThreadPool::globalInstance()->start(
        [page = QPointer<AdvertPage>(this), url, trust = trust_, generation] {
            const bool vouched =
                checkTlsPeer(url.toString(QUrl::FullyEncoded).toStdString(), trust).verified;
            // The application object outlives the pool's work; the page may not.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [page, url, generation, vouched] {
                    if (page.isNull() || page->generation_ != generation) {
                        return;
                    }
                    if (!vouched) {
                        page->endOwnLoad(false);
                        return;
                    }
                    page->vouchedPorts_.insert(url.port(443));
                    page->ownLoadPending_ = true;
                    page->load(url);
                },
                Qt::QueuedConnection);
        });
}

void AdvertPage::endOwnLoad(bool shown) {
    vouching_ = false;
    ownLoadRunning_ = false;
    ownLoadPending_ = false;
    emit ownLoadEnded(shown);
}

void AdvertPage::onCertificateError(QWebEngineCertificateError error) {
    // Only an authority the engine does not know can be the program's own; an expired
    // certificate or one for another name is refused whoever vouches for it.
    const QList<QSslCertificate> chain = error.certificateChain();
    if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid ||
        !error.isOverridable() || chain.isEmpty() ||
        error.url().scheme() != QLatin1String("https")) {
        error.rejectCertificate();
        return;
    }
    // The check is a network round trip: it runs off the GUI thread and answers later.
    error.defer();
    const std::string url = error.url().toString(QUrl::FullyEncoded).toStdString();
    const std::string leafPem = chain.first().toPem().toStdString();
    QThreadPool::globalInstance()->start(
        [page = QPointer<AdvertPage>(this), pending = error, url, leafPem, trust = trust_] {
            const bool vouched = trustVouchesFor(url, leafPem, trust);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [page, pending, vouched]() mutable {
                    if (page.isNull()) {
                        return;
                    }
                    if (vouched) {
                        pending.acceptCertificate();
                    } else {
                        pending.rejectCertificate();
                    }
                },
                Qt::QueuedConnection);
        });
}

bool AdvertPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && type == NavigationTypeTyped && ownLoadPending_) {
        ownLoadPending_ = false;
        ownLoadRunning_ = true;
        vouching_ = false;
        return true;
    }
    if (isMainFrame && type == NavigationTypeRedirect && ownLoadRunning_) {
        if (!ownTrust() || mayFetch(url)) {
            return true;
        }
        // Another port of the service's host is shown once the trust vouches for it there.
        constexpr int kMaxRedirects = 5;
        if (onServiceHost(url) && ++redirects_ <= kMaxRedirects) {
            vouchThenLoad(url);
        }
        return false;
    }
    // Frames inside the advert load by themselves; only a click in them is the user's.
    if (!isMainFrame && type != NavigationTypeLinkClicked) {
        return !ownTrust() || mayFetch(url) || url.scheme() == QLatin1String("about");
    }
    const bool allowed = box_->allowNavigation(url);
    // With a trust of its own the page moves for the program's own loads only.
    return allowed && !ownTrust();
}

QWebEnginePage* AdvertPage::createWindow(WebWindowType) {
    return new NewWindowCatcher(*box_, this);
}

AdvertWebView::AdvertWebView(const TlsTrust& trust, const QString& serviceHost, QWidget* parent)
    : AdvertBox(parent),
      view_(new QWebEngineView(this)),
      page_(new AdvertPage(*this, trust, serviceHost, view_)) {
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void AdvertWebView::setAddress(const QUrl& address) {
    page_->loadOwn(address);
}

QUrl AdvertWebView::address() const {
    return page_->url();
}

}  // namespace pk10
