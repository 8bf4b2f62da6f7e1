#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Files the program reads whole (lists, information files, settings) are
// small; anything else at such a path (a device, a pipe, a huge file) would
// hang the program or fill its memory.
constexpr qint64 kSmallFileMax = 1024 * 1024;

// The contents of path when it is a regular file (a link to one counts) of at
// most kSmallFileMax bytes; otherwise nullopt and the reason, translated, in why.
std::optional<QByteArray> readSmallFile(const QString& path, QString* why = nullptr);
