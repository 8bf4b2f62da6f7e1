#pragma once

#include <QObject>
#include <QString>

// Hint texts may carry "@" for a line break; this filter, installed on the
// application, shows them with the break in place.
class HintFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static QString hintText(const QString& raw);
    bool eventFilter(QObject* watched, QEvent* event) override;
};
