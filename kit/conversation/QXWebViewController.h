#pragma once

#include "QXBasicViewController.h"
#include "WebView.h"

#include <QPointer>
#include <QUrl>

namespace platform {
class ActivityIndicator;
}

// One web address in the web view, under a busy cover while it loads and with the page's
// own title in the navigation bar. It loads on its first appearance only.
class QXWebViewController : public QXBasicViewController, public platform::WebViewDelegate {
public:
    QXWebViewController() = default;
    explicit QXWebViewController(const QUrl& url) : URL(url) {}
    ~QXWebViewController() override;

    QUrl URL;
    // An address a screen set may provide; taken as URL when the screen comes from one.
    QUrl requestURL;
    bool webLoaded = false;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void configureNavigationBar() override;

    void webViewDidStartLoad(platform::WebView*) override;
    void webViewDidFinishLoad(platform::WebView*) override;
    void webViewDidFailLoad(platform::WebView*, const QString& error) override;

    platform::WebView* webView() const { return webView_; }
    QWidget* busyCoverView() const { return cover_; }
    platform::ActivityIndicator* busyIndicator() const { return indicator_; }
    // The title the navigation bar shows.
    QString shownTitle() const;

private:
    void layoutViews();
    QPointer<platform::WebView> webView_;
    QPointer<QWidget> cover_;
    QPointer<platform::ActivityIndicator> indicator_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
