#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace platform {

// A multipart/form-data body: one part per parameter (named like the form pairs),
// then the file parts that the caller appends.
class MultipartFormData {
public:
    // A fresh boundary "Boundary+%08X%08X" with two random numbers.
    MultipartFormData();
    explicit MultipartFormData(QByteArray boundary) : boundary_(std::move(boundary)) {}

    void appendParameters(const QVariantMap& parameters);
    void appendPart(const QByteArray& data, const QString& name);
    void appendPartWithFileData(const QByteArray& data, const QString& name,
                                const QString& fileName, const QString& mimeType);

    const QByteArray& boundary() const { return boundary_; }
    QByteArray contentType() const;
    // The whole body, closing boundary included.
    QByteArray body() const;

private:
    void beginPart();
    QByteArray boundary_;
    QByteArray parts_;
};

} // namespace platform
