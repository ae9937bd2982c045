/*
 * Builds a multipart/form-data body by appending finished parts to one byte buffer. Each part is a
 * boundary line, its headers, a blank line and the data as given. The header value and the body
 * share one boundary, so both must come from the same object.
 */
#include "MultipartFormData.h"

#include "FormEncoding.h"

#include <QRandomGenerator>

namespace platform {

namespace {

QByteArray quoted(const QString& text) {
    // A quote or line break inside a name would end the header early.
    QByteArray bytes = text.toUtf8();
    // The name a"b goes out as a%22b; a percent sign already there is left alone.
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

} // namespace

MultipartFormData::MultipartFormData() {
    // Padding keeps the width fixed: 0x1A2B gives 00001A2B.
    auto hex8 = [] {
        return QByteArray::number(QRandomGenerator::global()->generate(), 16)
            .toUpper()
            .rightJustified(8, '0');
    };
    boundary_ = "Boundary+" + hex8() + hex8();
}

void MultipartFormData::beginPart() {
    parts_ += "--" + boundary_ + "\r\n";
}

void MultipartFormData::appendParameters(const QVariantMap& parameters) {
    for (const FormPair& pair : formPairs(parameters))
        appendPart(pair.value.toUtf8(), pair.key);
}

void MultipartFormData::appendPart(const QByteArray& data, const QString& name) {
    beginPart();
    parts_ += "Content-Disposition: form-data; name=\"" + quoted(name) + "\"\r\n\r\n";
    parts_ += data;
    // This line break belongs to the boundary that follows, not to the data.
    parts_ += "\r\n";
}

void MultipartFormData::appendPartWithFileData(const QByteArray& data, const QString& name,
                                               const QString& fileName, const QString& mimeType) {
    beginPart();
    parts_ += "Content-Disposition: form-data; name=\"" + quoted(name) + "\"; filename=\"" +
              quoted(fileName) + "\"\r\n";
    parts_ += "Content-Type: " + quoted(mimeType) + "\r\n\r\n";
    parts_ += data;
    parts_ += "\r\n";
}

QByteArray MultipartFormData::contentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

QByteArray MultipartFormData::body() const {
    // The closing line goes on a copy, so more parts can be appended after a call.
    return parts_ + "--" + boundary_ + "--\r\n";
}

} // namespace platform
