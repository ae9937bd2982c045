#include "KuvoGlobal.h"
#include "Overlays.h"
#include "SuperViewController.h"

using namespace platform;

namespace {

void showOverlay(SuperViewController& screen, const kuvo::Request& request) {
    switch (request.overlay) {
    case kuvo::Request::Overlay::None:
        break;
    case kuvo::Request::Overlay::Text:
        screen.showHUDwithStr(request.overlayText);
        break;
    case kuvo::Request::Overlay::Spinner:
        ProgressHUD::showHUDAddedTo(screen.view(), true);
        break;
    }
}

void hideOverlay(SuperViewController& screen, const kuvo::Request& request) {
    switch (request.overlay) {
    case kuvo::Request::Overlay::None:
        break;
    case kuvo::Request::Overlay::Text:
        screen.hideHUD();
        break;
    case kuvo::Request::Overlay::Spinner:
        ProgressHUD::hideAllHUDsForView(screen.view(), true);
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

void handleReply(SuperViewController& screen, const kuvo::Request& request, const QVariant& reply) {
    const kuvo::ReplyEnvelope envelope(reply);
    const int code = envelope.resultCode();
    if (code != kuvo::ReplyEnvelope::Success || !request.keepsOverlayOnSuccess)
        hideOverlay(screen, request);
    if (code == kuvo::ReplyEnvelope::Success) {
        if (request.onSuccess)
            request.onSuccess(envelope);
        return;
    }
    giveBackPage(request);
    if (code == kuvo::ReplyEnvelope::LoginExpired && request.reLoginOnExpiry) {
        screen.reLogin();
        return;
    }
    tell(screen, request.refusal, envelope.message(request.messageKey));
    if (request.hintOnRefusal)
        showHint(screen, request);
    if (request.onRefusal)
        request.onRefusal(envelope);
}

void handleFailure(SuperViewController& screen, const kuvo::Request& request,
                   const HttpError& error) {
    kuvo::ReplyEnvelope::logFailure(error);
    giveBackPage(request);
    hideOverlay(screen, request);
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
    showOverlay(*this, request);

    // Both callbacks share the options and hold this screen until one of them has run.
    auto self = std::static_pointer_cast<SuperViewController>(sharedFromThis());
    auto options = std::make_shared<const kuvo::Request>(std::move(request));
    auto success = [self, options](const SignedRequestManager::Operation&, const QVariant& reply) {
        handleReply(*self, *options, reply);
    };
    auto failure = [self, options](const SignedRequestManager::Operation&, const HttpError& error) {
        handleFailure(*self, *options, error);
    };
    if (options->body)
        SignedRequestManager::POST(url, signature, token, options->parameters, options->body,
                                   std::move(success), std::move(failure));
    else
        SignedRequestManager::POST(url, signature, token, options->parameters, std::move(success),
                                   std::move(failure));
}
