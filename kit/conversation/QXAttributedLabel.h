#pragma once

#include "DataDetector.h"
#include "TextLayout.h"

#include <QLabel>
#include <QMap>
#include <QTextCharFormat>
#include <memory>
#include <optional>

// The record of a tapped detected text: its type (32 link, 2048 phone number) and the text
// exactly as the label shows it.
struct QXAttributedLabelClickedTextInfo {
    uint64_t textCheckingType = 0;
    QString text;
};

// Asked for the attributes of detected texts when the label has no dictionary of its own.
class QXAttributedDataSource {
public:
    virtual ~QXAttributedDataSource() = default;
    virtual std::optional<QTextCharFormat> attributeDictionaryForTextType(uint64_t type) = 0;
    virtual std::optional<QTextCharFormat> highlightedAttributeDictionaryForTextType(uint64_t) = 0;
};

// A label that finds links and phone numbers in its text, colours them, and tells which one
// lies under a point. Its text is laid out word-wrapped (also when the label truncates its
// tail) and painted from that one layout, so what is hit-tested is what is shown; emoji runs
// are drawn in colour.
class QXAttributedLabel : public QLabel {
    Q_OBJECT
public:
    using Attributes = QMap<uint64_t, QTextCharFormat>;
    struct Range {
        int location = 0;
        int length = 0;
        bool operator==(const Range&) const = default;
    };

    explicit QXAttributedLabel(QWidget* parent = nullptr);

    void setText(const QString& text) { setText(text, true); }
    void setText(const QString& text, bool dataDetectorEnabled);
    void setAttributeDictionary(std::optional<Attributes> attributes);
    void setHighlightedAttributeDictionary(std::optional<Attributes> attributes);
    void setAttributeDataSource(std::shared_ptr<QXAttributedDataSource> source);
    // 0 reads as link and phone number (2080).
    void setTextCheckingTypes(uint64_t types);
    uint64_t textCheckingTypes() const { return types_ ? types_ : 2080; }

    std::optional<QTextCharFormat> attributeDictionaryForTextType(uint64_t type) const;
    std::optional<QTextCharFormat> highlightedAttributeDictionaryForTextType(uint64_t type) const;
    QRectF textRect() const;
    // The character under a point of the label, or -1.
    int characterIndexAtPoint(const QPointF& point) const;
    std::optional<QXAttributedLabelClickedTextInfo> textInfoAtPoint(const QPointF& point) const;
    Range textRangeAtPoint(const QPointF& point) const;
    void setTextHighlighted(bool highlighted, const QPointF& point);

    const QList<platform::DetectedText>& attributedStrings() const { return results_; }
    QString originalString() const { return original_; }
    bool dataDetectorEnabled() const { return enabled_; }
    Range rangeOfTextHighlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void detect();
    void rebuild();

    QString original_;
    bool enabled_ = false;
    uint64_t types_ = 0;
    std::optional<Attributes> attributes_;
    std::optional<Attributes> highlightedAttributes_;
    std::shared_ptr<QXAttributedDataSource> source_;
    QList<platform::DetectedText> results_;
    Range highlighted_;
    std::unique_ptr<platform::WrappedText> layout_;
};
