#pragma once

#include "QXMessage.h"

#include <gtest/gtest.h>
#include <optional>
#include <rapidjson/document.h>
#include <string>

// Every library content type registered in the order the client registers them, in a
// registry of the test's own.
inline void RegisterLibraryTypes(QXMessageMapper& mapper) {
    mapper.registerMessageType<QXTextMessage>();
    mapper.registerMessageType<QXImageMessage>();
    mapper.registerMessageType<QXVoiceMessage>();
    mapper.registerMessageType<QXDiscussionNotification>();
    mapper.registerMessageType<QXRichContentMessage>();
    mapper.registerMessageType<QXGroupNotificationMessage>();
    mapper.registerMessageType<QXContactNotificationMessage>();
    mapper.registerMessageType<QXProfileNotificationMessage>();
    mapper.registerMessageType<QXCommandNotificationMessage>();
    mapper.registerMessageType<QXInfomationNotificationMessage>();
    mapper.registerMessageType<QXLocationMessage>();
    mapper.registerMessageType<QXStatusMessage>();
}

// Bytes as a text, for comparing and printing.
inline std::optional<std::string> AsText(const std::optional<QXData>& bytes) {
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Two JSON texts hold the same value (object key order aside).
inline ::testing::AssertionResult SameJSON(const std::optional<QXData>& actualBytes,
                                           const std::optional<std::string>& expected) {
    auto actual = AsText(actualBytes);
    if (!actual || !expected) {
        if (actual.has_value() == expected.has_value())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << (actual ? *actual : "nothing")
                                             << ", want " << (expected ? *expected : "nothing");
    }
    rapidjson::Document a, e;
    a.Parse(actual->c_str(), actual->size());
    e.Parse(expected->c_str(), expected->size());
    if (a.HasParseError())
        return ::testing::AssertionFailure() << "not JSON: " << *actual;
    if (a != e)
        return ::testing::AssertionFailure() << "got " << *actual << ", want " << *expected;
    // Compact: no blanks outside texts.
    if (actual->find(": ") != std::string::npos || actual->find('\n') != std::string::npos)
        return ::testing::AssertionFailure() << "not compact: " << *actual;
    return ::testing::AssertionSuccess();
}
