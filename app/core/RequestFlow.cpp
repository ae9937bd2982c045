#include "KuvoGlobal.h"
#include "Overlays.h"
#include "Signature.h"
#include "SuperViewController.h"

#include <QPointer>

using namespace platform;

namespace {

// A request on its way, the screen it belongs to and the spinner it laid over the screen:
// each request takes away its own, so a reply never removes the spinner of another request
// still out. The screen is held until the reply has been handled; `super` is the same
// screen when it is a SuperViewController (its text overlay, alert, hint and re-login),
// else null.
struct Pending {
    kuvo::Request request;
    // The page a paged request asked for.
    kuvo::Pager::Ticket ticket;
    std::shared_ptr<ViewController> screen;
    SuperViewController* super = nullptr;
    QPointer<ProgressHUD> spinner;
};

void showSpinner(Pending& pending, const QString& text) {
    pending.spinner = ProgressHUD::showHUDAddedTo(pending.screen->view(), true);
    if (!text.isEmpty()) {
        pending.spinner->setMode(ProgressHUD::Mode::Text);
        pending.spinner->setLabelText(text);
    }
}

void showOverlay(Pending& pending) {
    switch (pending.request.overlay) {
    case kuvo::Request::Overlay::None:
        break;
    case kuvo::Request::Overlay::Text:
        if (pending.super)
            pending.super->showHUDwithStr(pending.request.overlayText);
        else
            showSpinner(pending, pending.request.overlayText);
        break;
    case kuvo::Request::Overlay::Spinner:
        showSpinner(pending, QString());
        break;
    case kuvo::Request::Overlay::ShownByScreen:
        break;
    }
}

void hideOverlay(Pending& pending) {
    if (pending.spinner)
        pending.spinner->hideHUD(true);
    pending.spinner.clear();
    switch (pending.request.overlay) {
    case kuvo::Request::Overlay::Text:
    case kuvo::Request::Overlay::ShownByScreen:
        if (pending.super)
            pending.super->hideHUD();
        break;
    default:
        break;
    }
}

void tell(Pending& pending, kuvo::Notice notice, const QString& text) {
    switch (notice) {
    case kuvo::Notice::Nothing:
        break;
    case kuvo::Notice::Alert:
        if (pending.super) {
            pending.super->showAlterViewWithTitle("温馨提示", text);
            break;
        }
        [[fallthrough]];
    case kuvo::Notice::Toast:
        SuperViewController::toastMake(pending.screen.get(), text);
        break;
    }
}

void showHint(Pending& pending, bool badNetwork = true) {
    const kuvo::Request& request = pending.request;
    SuperViewController* screen = pending.super;
    if (!screen)
        return;
    screen->showNotiView(request.hintIn ? request.hintIn : screen->view(), badNetwork,
                         request.retry ? request.retry
                                       : screen->weakly(&SuperViewController::showView));
}

// Whether the answer of a paged request still belongs to the list: one that a later page
// has overtaken takes its overlay away and does nothing more. Either way its request is
// no longer out.
bool stillFits(Pending& pending) {
    kuvo::Pager* pager = pending.request.pager;
    if (!pager)
        return true;
    const bool fits = pager->fits(pending.ticket);
    pager->settled(pending.ticket);
    if (!fits)
        hideOverlay(pending);
    return fits;
}

void handleReply(Pending& pending, const QVariant& reply) {
    if (!stillFits(pending))
        return;
    const kuvo::Request& request = pending.request;
    const kuvo::ReplyEnvelope envelope(reply);
    const int code = envelope.resultCode();
    if (code != kuvo::ReplyEnvelope::Success || !request.keepsOverlayOnSuccess)
        hideOverlay(pending);
    if (code == kuvo::ReplyEnvelope::Success) {
        if (request.pager)
            request.pager->laid(pending.ticket);
        if (request.onSuccess)
            request.onSuccess(envelope);
        return;
    }
    const bool expired = code == kuvo::ReplyEnvelope::LoginExpired;
    kuvo::Expiry onExpiry = request.onExpiry;
    if (onExpiry == kuvo::Expiry::ReLogin && !pending.super)
        onExpiry = kuvo::Expiry::AsRefusal;
    if (expired && onExpiry == kuvo::Expiry::ReLogin) {
        pending.super->reLogin();
        return;
    }
    if (!expired || onExpiry == kuvo::Expiry::AsRefusal) {
        tell(pending, request.refusal, envelope.message(request.messageKey));
        if (request.hintOnRefusal)
            showHint(pending, !request.refusalHintIsNoData);
    }
    if (request.onRefusal)
        request.onRefusal(envelope);
}

void handleFailure(Pending& pending, const HttpError& error) {
    const kuvo::Request& request = pending.request;
    kuvo::ReplyEnvelope::logFailure(error);
    if (!stillFits(pending))
        return;
    hideOverlay(pending);
    tell(pending, request.failure, request.failureText);
    if (request.hintOnFailure)
        showHint(pending);
    if (request.onFailure)
        request.onFailure(error);
}

} // namespace

void kuvo::requestFor(ViewController& screen, Request request) {
    Pager::Ticket ticket;
    if (request.pager) {
        ticket = request.pager->ask(request.loadsMore);
        request.parameters = Pager::parameters(ticket, std::move(request.parameters));
    }
    // Read before anything is shown, so the request carries the token of the moment it
    // was asked for.
    const QVariant token =
        request.token == Token::Current ? KuvoUserModles::sharedUseInfo().token : QVariant();
    const QString url = SignedRequestManager::urlForPath(request.path);
    const QString signature = requestSignature(request.parameters);

    // Both callbacks share the options and hold the screen until one of them has run.
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    pending->ticket = ticket;
    pending->screen = screen.sharedFromThis();
    pending->super = dynamic_cast<SuperViewController*>(&screen);
    showOverlay(*pending);
    auto success = [pending](const SignedRequestManager::Operation&, const QVariant& reply) {
        handleReply(*pending, reply);
        if (pending->request.onSettled)
            pending->request.onSettled();
    };
    auto failure = [pending](const SignedRequestManager::Operation&, const HttpError& error) {
        handleFailure(*pending, error);
        if (pending->request.onSettled)
            pending->request.onSettled();
    };
    const Request& options = pending->request;
    if (options.body)
        SignedRequestManager::POST(url, signature, token, options.parameters, options.body,
                                   std::move(success), std::move(failure));
    else
        SignedRequestManager::POST(url, signature, token, options.parameters, std::move(success),
                                   std::move(failure));
}

void SuperViewController::request(kuvo::Request request) {
    kuvo::requestFor(*this, std::move(request));
}
