#pragma once

#include "settings/MoCatalog.h"

#include <QTranslator>

// Serves a gettext catalogue to Qt. The catalogue's identifiers are the
// English source texts, so the context is not looked at; a text without an
// entry gives an empty string and Qt shows the source text.
class MoTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit MoTranslator(QObject* parent = nullptr);

    // false (and no translations) when the file is missing or damaged.
    bool loadCatalogue(const QString& filePath);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override;

private:
    MoCatalog m_catalog;
};
