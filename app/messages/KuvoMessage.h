#pragma once

#include "QXMessageContent.h"

#include <memory>
#include <optional>
#include <string>

// The app's own message content ("QI:MyTxtMsg"): a text, stored and counted as unread. The
// app never sends one; the Messages tab registers it so that received ones decode.
class KuvoMessage : public QXMessageContent {
public:
    static std::string className() { return "KuvoMessage"; }
    static std::optional<std::string> getObjectName() { return "QI:MyTxtMsg"; }
    static unsigned persistentFlag() { return 3; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<KuvoMessage>();
    }
    static std::shared_ptr<KuvoMessage> messageWithContent(std::optional<std::string> content);

    // {"content": text}; {} without a text.
    std::optional<QXData> encode() const override;
    // Only a JSON object's text member "content" is read; anything else leaves it unset.
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> content;
};
