#include "core/Translate.h"

#include <QCoreApplication>

QString Tr(const char* source) {
    return QCoreApplication::translate("default", source);
}

QString Tr(const QString& source) {
    return Tr(source.toUtf8().constData());
}
