#pragma once

#include "ViewController.h"

#include <QString>
#include <memory>

class QWidget;
class QXMessageContent;

// The call stand-ins' shared look: the other side's id (named `idName`) and a caption over a
// plain root, and "结束", which dismisses the screen.
void buildCallStandInView(platform::ViewController* screen, QWidget* root, const QString& who,
                          const QString& idName, const QString& caption);

// The incoming-call screen, as far as the lists and the chat screen rely on it for now: it
// shows who calls and ends itself when the user taps "结束".
class AcceptVoipViewController : public platform::ViewController {
public:
    AcceptVoipViewController();

    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    QString targetId() const { return targetId_; }
    void setVoipMsg(std::shared_ptr<QXMessageContent> message) { voipMsg_ = std::move(message); }
    std::shared_ptr<QXMessageContent> voipMsg() const { return voipMsg_; }

    // The caller of a call content: its "fromId", read from the content's JSON (its payload,
    // or the JSON a content of another type kept); empty when there is none.
    static QString callerOf(const QXMessageContent& content);

    void loadView() override;
    void viewDidLoad() override;

private:
    QString targetId_;
    std::shared_ptr<QXMessageContent> voipMsg_;
};
