// Arbitrary navigation replies through the HTTP reader, the XML parser and the
// navigation reply reader.
#include "lookup/NavLookup.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CSimpleHttpResponse response(text);
    std::string host;
    int port = 0;
    if (response.Body()) {
        ParseNavXml(*response.Body(), &host, &port);
    }
    ParseNavXml(text, &host, &port);
    XmlDocument doc;
    XmlParse(doc, text.data(), text.size());
    XmlFindChild(&doc.root, "navi", 1);
    XmlFree(doc);
    UrlEncode(text);
    return 0;
}
