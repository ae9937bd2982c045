/*
 * Finds the host and port of the messaging server, from a local cache or by one HTTP exchange.
 * LookupServer drives it: a fresh cache entry goes straight to ParseNavXml, otherwise it picks a
 * navigation address, SimpleNavHttpPost fetches the raw reply, CSimpleHttpResponse splits it, and
 * ParseNavXml builds a tree with XmlParse and picks the servers out of it. Both routes end in
 * ParseNavXml, so a cached reply sets the upload server just as a fetched one does. That upload
 * server and the navigation override are process-wide and sit behind g_navLock, while the socket
 * time-out is an atomic read without it.
 */
#include "NavLookup.h"

#include "../QmtpWork.h"
#include "../QxEnv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr const char* kBuiltInNavUrl = "http://nav.qexon.com/navi.xml";
constexpr const char* kDefaultUploadHost = "upload.qexon.com";
// Counts headers and body together. A reply whose Content-Length does not fit under this cap ends
// up truncated and is refused with 904.
constexpr size_t kMaxReply = 64 * 1024;
// A longer address from the "setting" file is cut to this many characters, not refused.
constexpr size_t kMaxNavUrl = 127;
// A lookup's request and its whole reply must be done within this time.
constexpr int64_t kReplyDeadlineMs = 30'000;

// Guards the navigation address override and the upload server.
std::mutex g_navLock;
std::string g_navUrl;
std::string g_uploadHost = kDefaultUploadHost;
int g_uploadPort = 80;
// Bounds each single connect, send or wait for bytes. kReplyDeadlineMs bounds their sum while the
// reply is read.
std::atomic<int> g_navTimeoutMs{30000};

// The range 9 to 13 is tab, line feed, vertical tab, form feed and carriage return. Unlike isspace
// this does not depend on the locale and takes negative char values.
bool IsSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Folds only A to Z, so bytes outside ASCII must match exactly.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = char(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = char(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Works in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". An ampersand that starts none of the five entities, numeric references included, is
// copied as it stands.
std::string DecodeEntities(const std::string& in) {
    static const struct {
        const char* name;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&apos;", '\''}, {"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}};
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == '&') {
            for (const auto& e : kEntities) {
                size_t n = strlen(e.name);
                if (in.compare(i, n, e.name) == 0) {
                    out += e.c;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += in[i++];
        }
    }
    return out;
}

// Each round takes one name and, after an equals sign, its value: the text a="1" b gives a with 1
// and b with an empty value. A round consumes at least one character, the equals sign itself when
// no name precedes it, so the loop ends on malformed text too.
void ParseAttributes(const std::string& text, std::vector<XmlAttribute>& out) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        size_t start = i;
        while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        XmlAttribute a;
        a.name = text.substr(start, i - start);
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && IsSpace(text[i])) {
                ++i;
            }
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                char quote = text[i++];
                size_t end = text.find(quote, i);
                // A quote that is not closed takes the rest of the text as the value.
                if (end == std::string::npos) {
                    end = text.size();
                }
                a.value = DecodeEntities(text.substr(i, end - i));
                i = end < text.size() ? end + 1 : end;
            } else {
                size_t end = i;
                while (end < text.size() && !IsSpace(text[end])) {
                    ++end;
                }
                a.value = DecodeEntities(text.substr(i, end - i));
                i = end;
            }
        }
        if (!a.name.empty()) {
            out.push_back(std::move(a));
        }
    }
}

// An element of depth 1 or 2 has ended: its callback, when set, gets it, and
// it is then taken out of the tree.
void EndElement(XmlDocument& document, XmlNode* parent, XmlNode* element) {
    const XmlElementCallback* callback = nullptr;
    void* user = nullptr;
    if (element->depth == 1 && document.endDepth1) {
        callback = &document.endDepth1;
        user = document.userEnd1;
    } else if (element->depth == 2 && document.endDepth2) {
        callback = &document.endDepth2;
        user = document.userEnd2;
    }
    // Without a callback the element stays in the tree, which is what lets ParseNavXml search it
    // afterwards.
    if (!callback) {
        return;
    }
    (*callback)(*element, user);
    // The callback is free to change the tree, so the element is removed only if it is still the
    // last child. Removal destroys it: callers must not use their pointer after this call.
    if (!parent->children.empty() && parent->children.back().get() == element) {
        parent->children.pop_back();
    }
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return s;
}

// A missing file reads as an empty string, which LookupServer takes as having no fallback address.
std::string LookupText(const std::string& name) {
    auto content = ReadLocalFile(name);
    return content ? *content : std::string();
}

// The "nav" entry of the "[url]" section of the "setting" file, if any.
std::optional<std::string> NavUrlFromSetting() {
    auto setting = ReadLocalFile("setting");
    if (!setting) {
        QX_CHANNEL_LOG("file not found! ");
        return std::nullopt;
    }
    // Lines before the section are passed over, and the next section header after it ends the
    // search. The first usable entry wins.
    bool inSection = false;
    size_t pos = 0;
    while (pos < setting->size()) {
        size_t end = setting->find('\n', pos);
        if (end == std::string::npos) {
            end = setting->size();
        }
        std::string line = setting->substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            if (inSection) {
                break;
            }
            // The size test keeps line[4] in range. Characters after the bracket are ignored, so a
            // header line ending in a carriage return still matches.
            inSection = line.size() >= 5 && line.compare(1, 3, "url") == 0 && line[4] == ']';
            continue;
        }
        if (inSection && line.compare(0, 3, "nav") == 0) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string value = line.substr(eq + 1);
            // Lines were split at the line feed only, so a file with CRLF endings leaves a
            // carriage return that must not get into the URL.
            size_t cut = value.find_first_of("\r\n");
            if (cut != std::string::npos) {
                value.resize(cut);
            }
            if (value.size() > kMaxNavUrl) {
                value.resize(kMaxNavUrl);
            }
            QX_CHANNEL_LOG("GetSetting from file : %s", value.c_str());
            return value;
        }
    }
    return std::nullopt;
}

// Must pass before the port is cast to uint16_t, where 65616 would silently turn into 80.
bool UsablePort(int port) {
    return port >= 1 && port <= 65535;
}

// Only tells a name from a numeric address and does not validate it: "1.2.3" passes as well. An
// empty host counts as a name.
bool DigitsAndDots(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

} // namespace

void CHeaderList::Add(const char* name, size_t nameLength, const char* value, size_t valueLength) {
    pairs_.push_back({std::string(name, nameLength), std::string(value, valueLength)});
}

// The pointer leads into the list and is good only until the next Add, which may move the pairs.
const std::string* CHeaderList::Find(const std::string& name) const {
    for (const auto& p : pairs_) {
        if (p.name == name) {
            return &p.value;
        }
    }
    return nullptr;
}

// Starts a walk over the pairs and must come before Next. On an empty list the outputs are left
// untouched.
int CHeaderList::First(std::string* name, std::string* value) {
    cursor_ = 0;
    if (pairs_.empty()) {
        return 0;
    }
    *name = pairs_[0].name;
    *value = pairs_[0].value;
    return 1;
}

// With two pairs, First gives index 0, this gives index 1, and the following call parks the cursor
// at 2 and returns 0. Later calls keep returning 0 until First is called again.
int CHeaderList::Next(std::string* name, std::string* value) {
    if (cursor_ + 1 >= pairs_.size()) {
        cursor_ = pairs_.size();
        return 0;
    }
    ++cursor_;
    *name = pairs_[cursor_].name;
    *value = pairs_[cursor_].value;
    return 1;
}

// Anything that does not start like an HTTP reply leaves status 0 and no body, so callers need no
// separate error flag.
CSimpleHttpResponse::CSimpleHttpResponse(const std::string& reply) {
    if (reply.compare(0, 5, "HTTP/") != 0) {
        return;
    }
    size_t space = reply.find(' ');
    if (space == std::string::npos) {
        return;
    }
    // For "HTTP/1.1 200 OK" the space is at index 8, and atoi reads from index 9 and stops after
    // 200.
    status_ = atoi(reply.c_str() + space + 1);
    size_t headerEnd = reply.find("\r\n\r\n");
    size_t lineStart = reply.find("\r\n");
    // Without the blank line the headers received so far are still read, which suits a partial
    // reply, but no body is set.
    size_t limit = headerEnd == std::string::npos ? reply.size() : headerEnd;
    // At the top of each round lineStart is at the line break before the next header, at first the
    // one ending the status line. Reaching limit sets it to npos and ends the loop.
    while (lineStart != std::string::npos && lineStart < limit) {
        lineStart += 2;
        size_t lineEnd = reply.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > limit) {
            lineEnd = limit;
        }
        std::string line = reply.substr(lineStart, lineEnd - lineStart);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Skips the colon and the one space after it. The size check is for a line that ends
            // at the colon, where substr would throw.
            std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
            headers_.Add(line.substr(0, colon), value);
        }
        lineStart = lineEnd < limit ? lineEnd : std::string::npos;
    }
    const std::string* length = headers_.Find("Content-Length");
    if (headerEnd == std::string::npos || !length) {
        return;
    }
    // Zero, negative or non-numeric lengths leave the body absent, which is different from an
    // empty string.
    long n = atol(length->c_str());
    if (n < 1) {
        return;
    }
    size_t start = headerEnd + 4;
    size_t available = reply.size() - start;
    // With a length of 10 and 4 bytes received, the body holds those 4 and the reply counts as
    // truncated. Bytes beyond the length are dropped.
    truncated_ = available < size_t(n);
    body_ = reply.substr(start, std::min(available, size_t(n)));
}

XmlNode::~XmlNode() {
    // Every node hands its children to this list before it is destroyed, so the destructor that
    // then runs for it finds none and returns at once, whatever the depth.
    std::vector<std::unique_ptr<XmlNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<XmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children) {
            pending.push_back(std::move(child));
        }
        node->children.clear();
    }
}

// Tolerant of bad markup: a tag it cannot use is skipped, and elements never closed stay in the
// tree with closed false. Nodes are added below whatever the root already holds, so use a fresh or
// freed document.
size_t XmlParse(XmlDocument& document, const char* text, size_t length) {
    XmlNode* root = &document.root;
    // The open elements, outermost first: each tag finds its parent at the top,
    // so the whole reply is read in time linear in its length.
    std::vector<XmlNode*> open{root};
    size_t i = 0;
    while (i < length && IsSpace(text[i])) {
        ++i;
    }
    if (i + 1 < length && text[i] == '<' && text[i + 1] == '?') {
        const char* end = static_cast<const char*>(memmem(text + i, length - i, "?>", 2));
        if (!end) {
            return 0;
        }
        i = size_t(end - text) + 2;
    }
    while (i < length && text[i] != '<') {
        ++i;
    }
    bool any = false;
    while (i < length && text[i] == '<') {
        // The tag runs to the next '>' outside single quotes.
        size_t j = i + 1;
        bool quoted = false;
        while (j < length && (quoted || text[j] != '>')) {
            if (text[j] == '\'') {
                quoted = !quoted;
            }
            ++j;
        }
        // The input ends inside a tag. What was built up to here is kept.
        if (j >= length) {
            break;
        }
        std::string tag(text + i + 1, j - i - 1);
        i = j + 1;
        size_t nameEnd = tag.find_first_of(" \t");
        std::string name = tag.substr(0, nameEnd);
        std::string attrs;
        if (nameEnd != std::string::npos) {
            size_t a = tag.find_first_not_of(" \t", nameEnd);
            if (a != std::string::npos) {
                attrs = tag.substr(a);
            }
        }
        bool skipSpace = false;
        // An empty name must be caught here, because the branches below read its first and last
        // character.
        if (name.size() >= 51 || attrs.size() > 4096 || name.empty()) {
            // dropped whole
        } else if (name[0] == '/') {
            XmlNode* innermost = open.back();
            // Only the innermost open element can be closed, and an end tag that does not match it
            // is ignored. The root is never popped, so open.back() is valid throughout.
            if (innermost != root && EqualsIgnoreCase(innermost->name, name.substr(1))) {
                innermost->closed = true;
                // Popped first, so that open.back() is the parent handed to EndElement and no
                // pointer to a possibly destroyed element remains on the stack.
                open.pop_back();
                EndElement(document, open.back(), innermost);
            }
            skipSpace = true;
            any = true;
        } else if (name.compare(0, 3, "!--") == 0) {
            // a comment
        } else {
            bool empty = false;
            // The closing slash sits in the name for <a/> but at the end of the attributes for <a
            // b='1' />. A name that is just a slash went to the end tag branch, so the name cannot
            // become empty here.
            if (name.back() == '/') {
                name.pop_back();
                empty = true;
            } else if (!attrs.empty() && attrs.back() == '/') {
                attrs.pop_back();
                empty = true;
            }
            XmlNode* parent = open.back();
            auto node = std::make_unique<XmlNode>();
            node->depth = parent->depth + 1;
            node->name = name;
            node->closed = empty;
            ParseAttributes(attrs, node->attributes);
            // The node lives on the heap, so this pointer survives the move and later growth of
            // the parent's list.
            XmlNode* added = node.get();
            parent->children.push_back(std::move(node));
            if (empty) {
                EndElement(document, parent, added);
            } else {
                open.push_back(added);
                // At this point the callback sees the name and attributes only; text and children
                // have not been read yet.
                if (added->depth == 1 && document.startDepth1) {
                    document.startDepth1(*added, document.userStart1);
                } else if (added->depth == 2 && document.startDepth2) {
                    document.startDepth2(*added, document.userStart2);
                }
            }
            skipSpace = empty;
            any = true;
        }
        // After an element has ended, the blanks before the next tag are layout. Kept, they would
        // replace the parent's text.
        if (skipSpace) {
            while (i < length && IsSpace(text[i])) {
                ++i;
            }
        }
        size_t next = i;
        while (next < length && text[next] != '<') {
            ++next;
        }
        if (next >= length) {
            break; // text after the last tag is ignored
        }
        // Text is assigned, not appended, so the last run wins: <a>x<b/>y</a> leaves "y" in a.
        // Text outside any element is dropped.
        if (next > i && open.back() != root) {
            open.back()->text = DecodeEntities(std::string(text + i, next - i));
        }
        i = next;
    }
    // Input with nothing but comments or dropped tags counts as a failure.
    return any ? i : 0;
}

// A null node gives null, so lookups can be chained without checking each step. The counter drops
// only on a matching name, and n below 1 finds nothing.
XmlNode* XmlFindChild(XmlNode* node, const std::string& name, int n) {
    if (!node) {
        return nullptr;
    }
    for (auto& child : node->children) {
        if (EqualsIgnoreCase(child->name, name) && --n == 0) {
            return child.get();
        }
    }
    return nullptr;
}

void XmlFree(XmlDocument& document) {
    // Replaces the tree only; the callbacks and their user pointers stay set.
    document.root = XmlNode();
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps the shift below within 0 to 15 for bytes above 127. A blank becomes
    // %20, not a plus sign.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c != 0 && strchr("-_.!~*'()", c) != nullptr);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int ParseNavXml(const std::string& xml, std::string* host, int* port) {
    XmlDocument doc;
    if (XmlParse(doc, xml.data(), xml.size()) == 0) {
        return 3003;
    }
    XmlNode* navi = XmlFindChild(&doc.root, "navi", 1);
    XmlNode* server = XmlFindChild(navi, "server", 1);
    if (!server || !server->text || server->text->empty()) {
        return 3003;
    }
    std::string serverHost;
    int serverPort = *port;
    ParseHostPort(*server->text, &serverHost, &serverPort);
    if (!UsablePort(serverPort)) {
        QX_CHANNEL_LOG("server port out of range: %s", server->text->c_str());
        return 3003;
    }
    *host = serverHost;
    *port = serverPort;
    XmlNode* upload = XmlFindChild(navi, "uploadServer", 1);
    if (upload && upload->text && !upload->text->empty()) {
        // Held from reading the old port to storing the new pair, so that a reader cannot see the
        // host of one lookup with the port of another. An upload address that is not taken does
        // not fail the lookup.
        std::lock_guard<std::mutex> guard(g_navLock);
        std::string uploadHost;
        int uploadPort = g_uploadPort;
        ParseHostPort(*upload->text, &uploadHost, &uploadPort);
        // An upload address with an impossible port is not taken.
        if (UsablePort(uploadPort)) {
            g_uploadHost = uploadHost;
            g_uploadPort = uploadPort;
        }
    }
    XmlFree(doc);
    return 0;
}

int SimpleNavHttpPost(const std::string& url, const std::string& body, CHeaderList& headers,
                      std::string* response, std::string* address) {
    std::string u = Lower(url);
    if (u.compare(0, 7, "http://") == 0) {
        u = u.substr(7);
    }
    size_t slash = u.find('/');
    std::string path = slash == std::string::npos ? std::string() : u.substr(slash + 1);
    std::string hostPort = u.substr(0, slash);
    std::string host;
    int port = 80;
    ParseHostPort(hostPort, &host, &port);
    if (!UsablePort(port)) {
        return 902; // nothing to connect to
    }

    in_addr addr;
    if (!qx::Resolve(host, &addr)) {
        QX_CHANNEL_LOG("DNS error");
        return 3004;
    }
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
    if (address) {
        *address = dotted;
    }
    // One deadline for the whole exchange, on the stack's clock.
    const int64_t deadline = qx::NowMs() + kReplyDeadlineMs;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 3005;
    }
    int ms = g_navTimeoutMs.load();
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return 902;
    }
    // "Connection: close" makes the peer's close mark the end of a reply that has no
    // Content-Length.
    std::string request = "POST /" + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: close\r\nAccept: text/html, text/xml, */*;\r\n"
                          "User-Agent: Qexon\r\nContent-Length: " +
                          std::to_string(body.size()) +
                          "\r\nContent-type: application/x-www-form-urlencoded\r\n";
    std::string name, value;
    for (int more = headers.First(&name, &value); more; more = headers.Next(&name, &value)) {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n" + body;
    // send may take only part of the data, so each round goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that could end the
    // process.
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            QX_CHANNEL_LOG("send fail, %s", strerror(errno));
            ::close(fd);
            return 901;
        }
        sent += size_t(n);
    }
    // Read until the reply's length is satisfied or the peer closes, within the
    // deadline: a server that trickles bytes must not hold the channel thread
    // past it.
    std::string reply;
    char chunk[4096];
    bool failed = false;
    for (;;) {
        int64_t left = deadline - qx::NowMs();
        if (left <= 0) {
            errno = ETIMEDOUT;
            failed = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits for the shorter of the time left and the socket time-out, so both a silent server
        // and a slow one are given up.
        int ready = ::poll(&p, 1, int(std::min<int64_t>(left, g_navTimeoutMs.load())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            if (ready == 0) {
                // poll does not set errno when it times out, and the log line below prints it.
                errno = ETIMEDOUT;
            }
            failed = true;
            break;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        // The subtraction cannot wrap, because the loop ends as soon as the cap is reached.
        reply.append(chunk, size_t(std::min(size_t(n), kMaxReply - reply.size())));
        if (reply.size() >= kMaxReply) {
            break;
        }
        size_t headerEnd = reply.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            CSimpleHttpResponse partial(reply);
            const std::string* length = partial.Headers().Find("Content-Length");
            // If the blank line starts at offset 100 the body starts at 104, so a length of 20 is
            // satisfied at 124 bytes. Without the header, reading goes on until the peer closes.
            if (length && reply.size() - headerEnd - 4 >= size_t(atol(length->c_str()))) {
                break;
            }
        }
    }
    ::close(fd);
    // Only a reply with no bytes at all is answered here. Partial data goes on to the length check
    // below, whatever ended the reading.
    if (reply.empty()) {
        QX_CHANNEL_LOG("recv fail, %s", failed ? strerror(errno) : "closed");
        return 904;
    }
    QX_CHANNEL_LOG("len=%ld,data=%s", long(reply.size()), reply.c_str());
    if (CSimpleHttpResponse(reply).Truncated()) {
        QX_CHANNEL_LOG("recv fail, %s", "reply cut short");
        return 904;
    }
    if (!response) {
        return 3001;
    }
    *response = std::move(reply);
    return 0;
}

int LookupServer(const std::string& appKey, const std::string& token, std::string* host,
                 int* port) {
    qx::Log(__func__, __LINE__, "enter GetNavData: %s ， appId is %s, token is %s ",
            DefaultNavUrl().c_str(), appKey.c_str(), qx::Secret(token));
    // 1. The cache, when fresh and for the same key and token.
    if (auto cache = ReadLocalFile("navcache")) {
        // The cache holds key, token and time, each on its own line, then the XML. A missing line
        // break makes the later positions npos too, so checking the last one covers all three.
        size_t a = cache->find('\n');
        size_t b = a == std::string::npos ? a : cache->find('\n', a + 1);
        size_t c = b == std::string::npos ? b : cache->find('\n', b + 1);
        if (c != std::string::npos) {
            std::string key = cache->substr(0, a);
            std::string tok = cache->substr(a + 1, b - a - 1);
            std::string saved = cache->substr(b + 1, c - b - 1);
            int64_t age = qx::GetClock().LookupSeconds() - atoll(saved.c_str());
            // An entry of exactly 7200 seconds is still used and one of 7201 is not. A clock set
            // back gives a negative age, which counts as fresh.
            if (saved != "<navi>" && age <= 7200 && key == appKey && tok == token) {
                QX_CHANNEL_LOG("read nav from cache:");
                // A cached reply that names no server is not an answer: the lookup goes on to the
                // network.
                if (ParseNavXml(cache->substr(c + 1), host, port) == 0) {
                    return 0;
                }
            }
        }
    }
    // 2. The navigation address, perhaps overridden by "setting".
    std::string url = DefaultNavUrl();
    if (auto fromSetting = NavUrlFromSetting()) {
        url = *fromSetting;
    }
    // 3. Split it.
    std::string rest = url;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
    }
    size_t slash = rest.find('/');
    // Keeps its leading slash, since it is joined directly to the fallback host below.
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    std::string navHost;
    int navPort = 80;
    ParseHostPort(rest.substr(0, slash), &navHost, &navPort);
    // 4. A name that does not resolve falls back to its last known address.
    bool byName = !DigitsAndDots(navHost);
    if (byName) {
        in_addr addr;
        // Resolved here only to decide on the fallback. With none saved the URL stays as it is and
        // SimpleNavHttpPost reports 3004.
        if (!qx::Resolve(navHost, &addr)) {
            std::string fallback = LookupText(navHost);
            if (!fallback.empty()) {
                url = navPort == 80 ? "HTTP://" + fallback + path
                                    : "HTTP://" + fallback + ":" + std::to_string(navPort) + path;
                QX_CHANNEL_LOG("convert nav url to: %s", url.c_str());
            }
        }
    }
    // 5, 6. The request.
    CHeaderList headers;
    headers.Add("appId", appKey);
    std::string reply, address;
    int code = SimpleNavHttpPost(url, "token=" + UrlEncode(token), headers, &reply, &address);
    if (code != 0) {
        QX_CHANNEL_LOG("failed to get nav data %d", code);
        return code;
    }
    // 7, 8. The reply.
    CSimpleHttpResponse response(reply);
    QX_CHANNEL_LOG("get nav data, response code: %d", response.Status());
    if (response.Status() != 200) {
        return 3002;
    }
    // Saved only after a 200, under the file name that step 4 reads, so the fallback is an address
    // that has answered. A numeric host needs no such file.
    if (byName) {
        WriteLocalFile(navHost, address.data(), address.size());
    }
    if (!response.Body()) {
        return 3003; // a 200 without a body is not XML
    }
    const std::string& xml = *response.Body();
    QX_CHANNEL_LOG("parse the http navi data %s", xml.c_str());
    int result = ParseNavXml(xml, host, port);
    // Stored whatever the parse gave; an unusable reply is rejected when step 1 reads it again.
    // The time comes from the clock that measures the age there.
    std::string cache = appKey + "\n" + token + "\n" +
                        std::to_string(long(qx::GetClock().LookupSeconds())) + "\n" + xml;
    WriteLocalFile("navcache", cache.data(), cache.size());
    return result;
}

void ClearNavCache() {
    std::string dir = QmtpLocalPath();
    // With no local path set, the name would otherwise point at the root directory. A file that is
    // already gone is no error.
    if (!dir.empty()) {
        unlink((dir + "/navcache").c_str());
    }
}

std::string DefaultNavUrl() {
    std::lock_guard<std::mutex> guard(g_navLock);
    // Returns a copy, so the caller can use it after the lock is released.
    return g_navUrl.empty() ? std::string(kBuiltInNavUrl) : g_navUrl;
}

void SetDefaultNavUrl(const std::string& url) {
    std::lock_guard<std::mutex> guard(g_navLock);
    g_navUrl = url;
}

void ResetNavState() {
    std::lock_guard<std::mutex> guard(g_navLock);
    g_navUrl.clear();
    g_uploadHost = kDefaultUploadHost;
    g_uploadPort = 80;
    g_navTimeoutMs.store(30000);
}

void SetNavTimeoutMs(int ms) {
    // Zero or less must not get through: a zero socket time-out means waiting without limit, and
    // so does a negative one for poll.
    g_navTimeoutMs.store(ms > 0 ? ms : 30000);
}

void GetUploadServer(std::string* host, int* port) {
    std::lock_guard<std::mutex> guard(g_navLock);
    *host = g_uploadHost;
    *port = g_uploadPort;
}

const char* DefaultUploadHost() {
    // The built-in name, even after a lookup has stored another host for GetUploadServer.
    return kDefaultUploadHost;
}
