// Completion interface of the QMTP channel: implemented by every command and by
// the client core's connect and environment callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

class ICallback {
public:
    virtual ~ICallback() = default;
    // Payload bytes of an answer (valid only during the call); for the connect
    // callback, the user id.
    virtual void Callme(const uint8_t* bytes, size_t length) = 0;
    // The final code and text of an answer.
    virtual void Error(int code, const char* text) = 0;
};
