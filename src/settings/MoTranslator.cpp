#include "settings/MoTranslator.h"

MoTranslator::MoTranslator(QObject* parent) : QTranslator(parent) {}

bool MoTranslator::loadCatalogue(const QString& filePath) {
    return m_catalog.loadFile(filePath);
}

QString MoTranslator::translate(const char* /*context*/, const char* sourceText,
                                const char* /*disambiguation*/, int /*n*/) const {
    if (!sourceText)
        return QString();
    return m_catalog.lookup(QByteArrayView(sourceText));
}

bool MoTranslator::isEmpty() const {
    return m_catalog.isEmpty();
}
