#pragma once

#include "transmitters/SubscriberData.h"

#include <QDateTime>
#include <QString>

class QPagedPaintDevice;

// A printed list to leave at a site: which transmitter is paired where, with
// room for the technician's signature.
struct ListPrintHeader {
    QString title;    // the site or the file's name
    QString receiver; // model, firmware and serial number; empty: not known
    QDateTime printed = QDateTime::currentDateTime();
    QString note; // a line below, e.g. that the receiver doesn't hold this list
};

// Paints the pages on device (a printer or a PDF writer): the header on each,
// a table of number, name and ID, "Page n of m" below, the signature lines
// after the last row. Names are printed as a receiver stores them (15 bytes).
void paintListPages(QPagedPaintDevice& device, const TSubscriberList& list,
                    const ListPrintHeader& header);

// The pages as a PDF file, A4. Needs a QGuiApplication (for the fonts).
// Empty when written; otherwise the reason, translated, naming the file.
QString writeListPdf(const QString& path, const TSubscriberList& list,
                     const ListPrintHeader& header);
