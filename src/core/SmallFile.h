#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Files from outside that the program interprets (lists, CSV, information
// files, firmware images, settings) are small; anything else at such a path
// (a device, a pipe, a link to either, a huge file) would hang the program
// or fill its memory. The file is opened in its folder without following a
// link and without waiting, and only a regular file is read, never more than
// its limit and one byte.
constexpr qint64 kSmallFileMax = 1024 * 1024;

// The contents of path when it is a regular file of at most limit bytes;
// otherwise nullopt and the reason, translated, in why (tooLarge set when
// the size was the reason).
std::optional<QByteArray> readOutsideFile(const QString& path, qint64 limit, QString* why = nullptr,
                                          bool* tooLarge = nullptr);

// readOutsideFile with the limit kSmallFileMax.
std::optional<QByteArray> readSmallFile(const QString& path, QString* why = nullptr);
