#pragma once

#include <QObject>
#include <QString>

// The one way text from outside (a device, a file, a release) goes into a
// tooltip or other rich text: escaped and wrapped as a paragraph, so Qt never
// takes it for markup ("<img src=...>" would load a local file).
QString plainToolTip(const QString& text);

// Hint texts may carry "@" for a line break; this filter, installed on the
// application, shows them with the break in place.
class HintFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static QString hintText(const QString& raw);
    bool eventFilter(QObject* watched, QEvent* event) override;
};
