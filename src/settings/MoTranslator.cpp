/*
 * Adapts a MoCatalog to QTranslator, answering each translate call from the catalogue by the
 * source text, whatever the context.
 */
#include "settings/MoTranslator.h"

MoTranslator::MoTranslator(QObject* parent) : QTranslator(parent) {}

bool MoTranslator::loadCatalogue(const QString& filePath) {
    return m_catalog.loadFile(filePath);
}

QString MoTranslator::translate(const char* context, const char* sourceText,
                                const char* disambiguation, int n) const {
    if (!sourceText)
        return QString();
    // TrN asks for a plural entry: its plural text comes as the disambiguation.
    if (n >= 0 && disambiguation && context && qstrcmp(context, "plural") == 0)
        return m_catalog.lookupPlural(QByteArrayView(sourceText), n);
    // Any request that fails the plural test gets the singular entry, and a null result lets Qt
    // show the source text.
    return m_catalog.lookup(QByteArrayView(sourceText));
}

bool MoTranslator::isEmpty() const {
    return m_catalog.isEmpty();
}
