#pragma once

#include "JsonHttpClient.h"
#include "ReplyEnvelope.h"
#include "SignedRequestManager.h"

#include <QString>
#include <QVariantMap>
#include <functional>

class QWidget;

namespace platform {
class ViewController;
} // namespace platform

namespace kuvo {

// Which login token a request carries in its "TOKEN" header.
enum class Token {
    // No header at all: login, registration, codes, password reset.
    None,
    // The current user's token as the record holds it when the request leaves: no header
    // before the first login, an empty header after logout or an expired login.
    Current,
};

// What a reply with code 410 (an expired login) does. Only a SuperViewController can log
// in again: on any other screen ReLogin is taken as AsRefusal.
enum class Expiry {
    // The base screen's re-login (after the overlay goes); nothing else of the request's
    // reaction runs, onRefusal included.
    ReLogin,
    // Taken as any other code: the overlay goes and the server's message is told as
    // `refusal` says. The account screens and those that never log in again.
    AsRefusal,
    // The overlay goes and nothing more is told (no message, no hint); onRefusal still runs.
    HideOverlay,
};

// How a screen tells the user what happened.
enum class Notice {
    Nothing,
    Toast,
    // The screen's alert titled "温馨提示".
    Alert,
};

// One request of a screen to the app server and the screen's reaction to each outcome,
// run by SuperViewController::request. Every option keeps the reaction most screens have;
// a screen states only where it differs.
struct Request {
    // The endpoint path, joined to the base address ("user/login").
    QString path;
    QVariantMap parameters;
    Token token = Token::Current;
    // Set for a multipart request: appends the file parts after the parameters.
    SignedRequestManager::BodyBlock body;

    // The progress overlay while the request is out.
    enum class Overlay {
        None,
        // The screen's own text-only overlay, with overlayText (a screen without one: a
        // spinner of the request's own with that text).
        Text,
        // A plain spinner over the screen's view, its own to each request: it goes with that
        // request's reply, and another request's spinner stays.
        Spinner,
        // The screen's text overlay, put up by the screen before the request left (a page
        // that loads through several requests): the reply takes it away as for Text.
        ShownByScreen,
    };
    Overlay overlay = Overlay::None;
    QString overlayText;
    // A reply with code 200 leaves the overlay up: the success handler ends it, or the
    // screen it opens covers it.
    bool keepsOverlayOnSuccess = false;

    // Paging: with a pager, "page" and "per_page" join the parameters: page 0 for a
    // refresh, the page after the last one that came for a further page. Only a reply
    // with code 200 moves the pager on. A reply that a later page has overtaken (see
    // Pager) takes its overlay away and runs nothing else, onSettled aside.
    Pager* pager = nullptr;
    bool loadsMore = false;

    // The key of the server's message: "error_msg", or "errors" for the endpoints that use it.
    QString messageKey = QStringLiteral("error_msg");
    // Code 410 logs the user in again unless the screen says otherwise.
    Expiry onExpiry = Expiry::ReLogin;
    // A reply with another code: the server's message shown this way, then, when asked
    // for, the bad-network hint with its retry.
    Notice refusal = Notice::Toast;
    bool hintOnRefusal = false;
    // The hint a refusal shows is the no-data one ("刷新", still running `retry`) in place of
    // the bad-network one: a record the server would not give is not a network fault.
    bool refusalHintIsNoData = false;
    // A failure of the exchange itself (network, status, content type, unreadable body)
    // writes "Error: <description>", then: failureText as a toast or an alert, and the
    // bad-network hint with its retry when asked for.
    Notice failure = Notice::Nothing;
    QString failureText;
    bool hintOnFailure = false;
    // Where the hint is laid (the screen's view when unset) and its retry (the screen's
    // showView when unset). Only a SuperViewController has the hint; other screens skip it,
    // and show an alert notice as a toast.
    QWidget* hintIn = nullptr;
    std::function<void()> retry;

    // Called after the reaction above. They may capture the screen plainly (`this`): the
    // flow holds the screen until the reply has been handled.
    std::function<void(const ReplyEnvelope& reply)> onSuccess;
    // Any code but 200 (and but 410 when it logs in again).
    std::function<void(const ReplyEnvelope& reply)> onRefusal;
    std::function<void(const platform::HttpError& error)> onFailure;
    // Called last, whatever came back (a re-login included): what the screen holds only
    // while the request is out (a control disabled until the reply) is released here.
    std::function<void()> onSettled;
};

// Signs and posts the request for any screen, kit screens included, with the current
// user's "TOKEN", and reacts as the options say; the toast is SuperViewController's. The
// pending reply holds the screen until it has been handled.
void requestFor(platform::ViewController& screen, Request request);

} // namespace kuvo
