// Server lookup: asks the navigation server where the messaging server is
// (HTTP POST of the token, XML reply), with the "navcache" cache, the "setting"
// override file and a fallback address file for an unresolvable navigation host.
// Also the small HTTP and XML readers that the stack's HTTP users share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Header pairs, in the order they were added.
class CHeaderList {
public:
    struct _tagNameVal {
        std::string name;
        std::string value;
    };
    void Add(const char* name, size_t nameLength, const char* value, size_t valueLength);
    void Add(const std::string& name, const std::string& value) {
        Add(name.data(), name.size(), value.data(), value.size());
    }
    // The value of the first pair whose name matches exactly, or none.
    const std::string* Find(const std::string& name) const;
    int First(std::string* name, std::string* value);
    int Next(std::string* name, std::string* value);
    size_t Count() const { return pairs_.size(); }

private:
    std::vector<_tagNameVal> pairs_;
    size_t cursor_ = 0;
};

// A minimal HTTP response reader.
class CSimpleHttpResponse {
public:
    explicit CSimpleHttpResponse(const std::string& reply);
    int Status() const { return status_; }
    // The body when a Content-Length of at least 1 was given; cut to what was received.
    const std::optional<std::string>& Body() const { return body_; }
    // True when the reply holds fewer body bytes than its Content-Length.
    bool Truncated() const { return truncated_; }
    CHeaderList& Headers() { return headers_; }

private:
    int status_ = 0;
    std::optional<std::string> body_;
    bool truncated_ = false;
    CHeaderList headers_;
};

struct XmlAttribute {
    std::string name;
    std::string value;
};

struct XmlNode {
    XmlNode() = default;
    XmlNode(XmlNode&&) = default;
    XmlNode& operator=(XmlNode&&) = default;
    // Frees the subtree without recursion: a reply of deeply nested tags must
    // not exhaust the channel thread's stack.
    ~XmlNode();

    int depth = 0;
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::vector<std::unique_ptr<XmlNode>> children;
    std::optional<std::string> text;
    bool closed = false;
};

// Optional element callbacks (none is set by the lookup). An element of depth 1
// or 2 that ends is handed to its end callback and then removed from its parent,
// so that a long document can be handled element by element.
using XmlElementCallback = std::function<void(XmlNode& element, void* user)>;

struct XmlDocument {
    XmlNode root;
    XmlElementCallback startDepth1, endDepth1, startDepth2, endDepth2;
    void* userStart1 = nullptr;
    void* userEnd1 = nullptr;
    void* userStart2 = nullptr;
    void* userEnd2 = nullptr;
};

// Builds the whole tree; returns the characters consumed, 0 on failure.
size_t XmlParse(XmlDocument& document, const char* text, size_t length);
// The n-th child (from 1) named so, ignoring ASCII case.
XmlNode* XmlFindChild(XmlNode* node, const std::string& name, int n);
void XmlFree(XmlDocument& document);

std::string UrlEncode(const std::string& text);

// 0 when "navi"/"server" held a host and a port in 1..65535 (without ":" the
// port given in counts); else 3003 and host and port are left alone. Also takes
// "uploadServer" when its port, if any, is in that range.
int ParseNavXml(const std::string& xml, std::string* host, int* port);

// 0, or 3004, 3005, 902, 901, 904, 3001. The reply is read until its length is
// satisfied or the peer closes, at most 64 KiB, and all of it within 30 s on
// the stack's clock (904 past that, however steadily bytes arrive). A URL port
// outside 1..65535 gives 902.
int SimpleNavHttpPost(const std::string& url, const std::string& body, CHeaderList& headers,
                      std::string* response, std::string* address);

// The lookup for one channel: 0 with host and port set, or the failure code.
int LookupServer(const std::string& appKey, const std::string& token, std::string* host, int* port);
// Deletes "navcache" (a redirected connection looks the server up again).
void ClearNavCache();

// The built-in navigation address; tests and the testbed point it elsewhere.
std::string DefaultNavUrl();
void SetDefaultNavUrl(const std::string& url); // empty restores the built-in one
// Socket time-out of the lookup's request (30 s unless a test shortens it).
void SetNavTimeoutMs(int ms);

// Back to the built-in navigation address, time-out and upload server (the
// channel layer's test reset calls it).
void ResetNavState();

// The upload server last named by a lookup.
void GetUploadServer(std::string* host, int* port);
