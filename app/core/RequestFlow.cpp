#include "KuvoGlobal.h"
#include "Overlays.h"
#include "SuperViewController.h"

#include <QPointer>

using namespace platform;

namespace {

// A request on its way, with the spinner it laid over the screen: each request takes away
// its own, so a reply never removes the spinner of another request still out.
struct Pending {
    kuvo::Request request;
    QPointer<ProgressHUD> spinner;
};

void showOverlay(SuperViewController& screen, Pending& pending) {
    switch (pending.request.overlay) {
    case kuvo::Request::Overlay::None:
        break;
    case kuvo::Request::Overlay::Text:
        screen.showHUDwithStr(pending.request.overlayText);
        break;
    case kuvo::Request::Overlay::Spinner:
        pending.spinner = ProgressHUD::showHUDAddedTo(screen.view(), true);
        break;
    case kuvo::Request::Overlay::ShownByScreen:
        break;
    }
}

void hideOverlay(SuperViewController& screen, Pending& pending) {
    switch (pending.request.overlay) {
    case kuvo::Request::Overlay::None:
        break;
    case kuvo::Request::Overlay::Text:
    case kuvo::Request::Overlay::ShownByScreen:
        screen.hideHUD();
        break;
    case kuvo::Request::Overlay::Spinner:
        if (pending.spinner)
            pending.spinner->hideHUD(true);
        pending.spinner.clear();
        break;
    }
}

void tell(SuperViewController& screen, kuvo::Notice notice, const QString& text) {
    switch (notice) {
    case kuvo::Notice::Nothing:
        break;
    case kuvo::Notice::Toast:
        SuperViewController::toastMake(&screen, text);
        break;
    case kuvo::Notice::Alert:
        screen.showAlterViewWithTitle("温馨提示", text);
        break;
    }
}

void showHint(SuperViewController& screen, const kuvo::Request& request) {
    screen.showNotiView(request.hintIn ? request.hintIn : screen.view(), true,
                        request.retry ? request.retry
                                      : screen.weakly(&SuperViewController::showView));
}

// A further page that did not arrive is asked for again by the next load-more.
void giveBackPage(const kuvo::Request& request) {
    if (request.pager && request.loadsMore)
        request.pager->stepBack();
}

void handleReply(SuperViewController& screen, Pending& pending, const QVariant& reply) {
    const kuvo::Request& request = pending.request;
    const kuvo::ReplyEnvelope envelope(reply);
    const int code = envelope.resultCode();
    if (code != kuvo::ReplyEnvelope::Success || !request.keepsOverlayOnSuccess)
        hideOverlay(screen, pending);
    if (code == kuvo::ReplyEnvelope::Success) {
        if (request.onSuccess)
            request.onSuccess(envelope);
        return;
    }
    giveBackPage(request);
    const bool expired = code == kuvo::ReplyEnvelope::LoginExpired;
    if (expired && request.onExpiry == kuvo::Expiry::ReLogin) {
        screen.reLogin();
        return;
    }
    if (!expired || request.onExpiry == kuvo::Expiry::AsRefusal) {
        tell(screen, request.refusal, envelope.message(request.messageKey));
        if (request.hintOnRefusal)
            showHint(screen, request);
    }
    if (request.onRefusal)
        request.onRefusal(envelope);
}

void handleFailure(SuperViewController& screen, Pending& pending, const HttpError& error) {
    const kuvo::Request& request = pending.request;
    kuvo::ReplyEnvelope::logFailure(error);
    giveBackPage(request);
    hideOverlay(screen, pending);
    tell(screen, request.failure, request.failureText);
    if (request.hintOnFailure)
        showHint(screen, request);
    if (request.onFailure)
        request.onFailure(error);
}

} // namespace

void SuperViewController::request(kuvo::Request request) {
    if (request.pager) {
        if (request.loadsMore)
            request.pager->loadMore();
        else
            request.pager->refresh();
        request.parameters = request.pager->parameters(std::move(request.parameters));
    }
    // Read before anything is shown, so the request carries the token of the moment it
    // was asked for.
    const QVariant token =
        request.token == kuvo::Token::Current ? KuvoUserModles::sharedUseInfo().token : QVariant();
    const QString url = SignedRequestManager::urlForPath(request.path);
    const QString signature = sign(request.parameters);

    // Both callbacks share the options and hold this screen until one of them has run.
    auto self = std::static_pointer_cast<SuperViewController>(sharedFromThis());
    auto pending = std::make_shared<Pending>(Pending{std::move(request), {}});
    showOverlay(*this, *pending);
    auto success = [self, pending](const SignedRequestManager::Operation&, const QVariant& reply) {
        handleReply(*self, *pending, reply);
    };
    auto failure = [self, pending](const SignedRequestManager::Operation&, const HttpError& error) {
        handleFailure(*self, *pending, error);
    };
    const kuvo::Request& options = pending->request;
    if (options.body)
        SignedRequestManager::POST(url, signature, token, options.parameters, options.body,
                                   std::move(success), std::move(failure));
    else
        SignedRequestManager::POST(url, signature, token, options.parameters, std::move(success),
                                   std::move(failure));
}
