// Peer bytes (message texts, ids, object names) go through the store and come
// back in its JSON text unchanged: whatever they hold, the text stays valid JSON
// and the statement they were bound to stays the same.
#include "Storage.h"

#include <cstdlib>
#include <rapidjson/document.h>
#include <string>

namespace {

CStorage& Store() {
    static CStorage* store = [] {
        auto* s = new CStorage;
        if (!s->Open("", "me"))
            std::abort();
        return s;
    }();
    return *store;
}

// Splits the input at the first two 0xff bytes into three NUL-free texts.
std::string Take(const uint8_t*& p, const uint8_t* end) {
    std::string s;
    while (p < end && *p != 0xff) {
        if (*p != 0)
            s += static_cast<char>(*p);
        ++p;
    }
    if (p < end)
        ++p;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    std::string target = Take(p, end);
    std::string objectName = Take(p, end);
    std::string content = Take(p, end);
    CStorage& s = Store();
    int64_t id = s.SaveMessage(target.c_str(), 1, objectName.c_str(), target.c_str(),
                               content.c_str(), nullptr, 1, 0, 30, 0, 1);
    if (id <= 0)
        return 0; // a duplicate of an earlier input
    CDataBuffer out;
    if (!s.GetHistoryMessages(target.c_str(), 1, objectName.c_str(), id + 1, 1, &out))
        std::abort();
    rapidjson::Document d;
    d.Parse(out.GetData(), static_cast<size_t>(out.GetLength()));
    if (d.HasParseError() || !d["result"].IsArray() || d["result"].Size() != 1)
        std::abort();
    auto& m = d["result"][0];
    if (m["id"].GetInt64() != id ||
        std::string(m["content"].GetString(), m["content"].GetStringLength()) != content ||
        std::string(m["object_name"].GetString(), m["object_name"].GetStringLength()) !=
            objectName ||
        std::string(m["target_id"].GetString(), m["target_id"].GetStringLength()) != target)
        std::abort();
    int32_t types[] = {1};
    if (!s.GetConversationList(types, 1, &out))
        std::abort();
    d.Parse(out.GetData(), static_cast<size_t>(out.GetLength()));
    if (d.HasParseError())
        std::abort();
    int64_t ids[] = {id};
    if (!s.DeleteMessages(ids, 1) || !s.RemoveConversation(target.c_str(), 1))
        std::abort();
    return 0;
}
