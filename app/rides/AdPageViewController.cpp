#include "AdPageViewController.h"

#include "Controls.h"
#include "NavigationController.h"
#include "Window.h"

#include <QUrl>
#include <QVBoxLayout>

using namespace platform;

void AdPageViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    webView_ = new WebView(root);
    webView_->setObjectName("webView");
    // The page fills the screen whatever room the navigation stack gives it.
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    setView(root);
}

void AdPageViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    webView_->setDelegate(this);
    // Tolerant parsing escapes only what an address cannot hold and keeps "%XX" as it is.
    webView_->loadRequest(QUrl(urlStr, QUrl::TolerantMode));
    indicator_ = new ActivityIndicator(view(), Qt::white);
    indicator_->resize(32, 32);
    indicator_->move(view()->rect().center() - QPoint(16, 16));
    indicator_->raise();
    indicator_->show();
}

void AdPageViewController::webViewDidStartLoad(WebView*) {
    if (indicator_)
        indicator_->startAnimating();
}

void AdPageViewController::webViewDidFinishLoad(WebView*) {
    if (indicator_)
        indicator_->stopAnimating();
}
