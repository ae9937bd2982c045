#include "KuvoMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

std::shared_ptr<KuvoMessage> KuvoMessage::messageWithContent(std::optional<std::string> content) {
    auto message = std::make_shared<KuvoMessage>();
    message->content = std::move(content);
    return message;
}

std::optional<QXData> KuvoMessage::encode() const {
    QJsonObject json;
    if (content)
        json.insert(QStringLiteral("content"), QString::fromStdString(*content));
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return QXData(bytes.begin(), bytes.end());
}

void KuvoMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray(data->data(), qsizetype(data->size())));
    const QJsonValue text = json.object().value(QStringLiteral("content"));
    if (json.isObject() && text.isString())
        content = text.toString().toStdString();
}
