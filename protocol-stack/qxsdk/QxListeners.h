// The listener interfaces through which the client core and its commands report
// every outcome. A caller hands an object in; one-shot listeners delete
// themselves after their single answer (progress calls excepted). The receive,
// exception and environment listeners are registered once and live on.
//
// Listeners are called on the thread of whoever answers: the channel thread for
// server answers and pushes, or the calling thread when the store or an entry
// point answers at once. No lock of the core is held during a call.
#pragma once

#include "QxHelpers.h"

#include <cstdint>

class PublishAckListener {
public:
    virtual ~PublishAckListener() = default;
    virtual void OnAck(int32_t status) = 0;
};

class BizAckListener {
public:
    virtual ~BizAckListener() = default;
    virtual void OnAck(int32_t status, int32_t value) = 0;
};

class UserInfoListener {
public:
    virtual ~UserInfoListener() = default;
    virtual void OnResponse(const char* userId, const char* name, const char* portraitUri) = 0;
    virtual void OnError(int32_t status) = 0;
};

class MessageListener {
public:
    virtual ~MessageListener() = default;
    // left: how many messages of the same batch are still to come.
    virtual void OnReceived(const CMessageInfo* info, int32_t left) = 0;
};

class ImageListener {
public:
    virtual ~ImageListener() = default;
    virtual void OnProgress(int32_t percent) = 0;
    virtual void OnComplete(int32_t status, const char* text) = 0;
};

class CreateDiscussionListener {
public:
    virtual ~CreateDiscussionListener() = default;
    virtual void OnResponse(const char* discussionId) = 0;
    virtual void OnError(int32_t status) = 0;
};

class EnvironmentChangeNotifyListener {
public:
    virtual ~EnvironmentChangeNotifyListener() = default;
    virtual void OnResponse(int32_t status, const char* text) = 0;
};

class ExceptionListener {
public:
    virtual ~ExceptionListener() = default;
    virtual void OnException(int32_t code, const char* text) = 0;
};

class ConnectAckListener {
public:
    virtual ~ConnectAckListener() = default;
    // code 0: connected with the user's store open; text: the user id.
    virtual void OnResponse(int32_t code, const char* text) = 0;
};

class DiscussionInfoListener {
public:
    virtual ~DiscussionInfoListener() = default;
    virtual void OnResponse(const CDiscussionInfo* info) = 0;
    virtual void OnError(int32_t status) = 0;
};

class BlacklistInfoListener {
public:
    virtual ~BlacklistInfoListener() = default;
    // The blacklisted ids joined by "\n"; null when the list is empty.
    virtual void OnResponse(const char* userIds) = 0;
    virtual void OnError(int32_t status) = 0;
};
