/*
 * Table-driven tests of the Intel HEX check: hexExtent takes text in memory and returns whether it
 * is well formed, the address just past its last data byte, and a reason when it is not.
 * readHexFile takes a path and returns that same check together with the bytes it read. The extent
 * rows cover record syntax, checksums, address records and what may follow the end record. The
 * outsideFiles rows put a FIFO, links to device files, oversized files or a valid file at the
 * path, and check that every refusal leaves the bytes empty.
 */
#include "MakerImage.h"
#include "firmware/HexImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class TestHexImage : public QObject {
    Q_OBJECT
private slots:
    void extent_data();
    void extent();
    void outsideFiles_data();
    void outsideFiles();
};

void TestHexImage::extent_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<QString>("error"); // part of the reason

    // What the tool refuses ("Hex file error") after the device went into
    // its bootloader is refused here, before.
    QTest::newRow("end record only")
        << QByteArray(":00000001FF\n") << false << 0u << "the file holds no data";
    // Four bytes at address 0x0010 end at 0x10 + 4 = 0x14; the checksum E2 is the two's complement
    // of 04+00+10+00+01+02+03+04 = 0x1E.
    QTest::newRow("one data record")
        << QByteArray(":0400100001020304E2\n:00000001FF\n") << true << 0x14u << QString();
    QTest::newRow("maker image, 128 KiB exactly")
        << intelHex(makerImage(QStringLiteral("QB5_V01.40"), 0x20000)) << true << 0x20000u
        << QString();
    // An end of 0x20001 means the single byte lies at 0x20000, the start of a new 64 KiB block, so
    // the extent must follow the extended address record rather than the record's 16-bit offset
    // alone.
    QTest::newRow("maker image, one byte into the next 64 KiB")
        << intelHex(QByteArray(1, 'x'), 0x20000) << true << 0x20001u << QString();
    // Segment address 0x1000: base 0x10000.
    QTest::newRow("extended segment address")
        << QByteArray(":020000021000EC\n:0100000055AA\n:00000001FF\n") << true << 0x10001u
        << QString();
    // Record types 05 and 03 carry start addresses, not data, so only the one byte at 0 counts and
    // the end is 1.
    QTest::newRow("start addresses take no memory")
        << QByteArray(":0400000500000000F7\n:0400000300000000F9\n:0100000055AA\n:00000001FF\n")
        << true << 1u << QString();
    // Both this row and the next are refused: the end record must be the last record in the text.
    QTest::newRow("data after the end record")
        << QByteArray(":00000001FF\n:0100000055AA\n") << false << 0u
        << "line 2: there is more after the end record";
    QTest::newRow("a record after the end record")
        << QByteArray(":0100000055AA\n:00000001FF\n:040000040002FFFFF8\n") << false << 0u
        << "more after the end record";
    // CRLF endings and trailing blank lines are accepted even after the end record.
    QTest::newRow("blank lines after the end record")
        << QByteArray(":0100000055AA\r\n:00000001FF\r\n\r\n\n") << true << 1u << QString();
    QTest::newRow("no colon") << QByteArray("0400100001020304E2\n:00000001FF\n") << false << 0u
                              << "line 1: a record must begin with a colon.";
    // The checksum of 00+00+00+01 is FF, so FE must be refused.
    QTest::newRow("bad checksum") << QByteArray(":00000001FE\n") << false << 0u
                                  << "checksum is wrong";
    // The byte count says 05, but only four data bytes follow.
    QTest::newRow("length against byte count")
        << QByteArray(":0500100001020304E1\n:00000001FF\n") << false << 0u << "byte count";
    QTest::newRow("not hexadecimal")
        << QByteArray(":0000000XFF\n") << false << 0u << "not hexadecimal";
    // Type 06 is outside the record types accepted here; FA is its correct checksum, so only the
    // type can cause the refusal.
    QTest::newRow("unknown record type")
        << QByteArray(":00000006FA\n") << false << 0u << "unknown record type 6";
    QTest::newRow("no end record")
        << QByteArray(":0400100001020304E2\n") << false << 0u << "end record is missing";
    // Binary input fails on its first character, so the reason mentions the missing colon.
    QTest::newRow("not a HEX file at all") << QByteArray("\x7f"
                                                         "ELF\x02\x01")
                                           << false << 0u << "colon";
}

void TestHexImage::extent() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(quint32, end);
    QFETCH(QString, error);
    const HexExtent e = hexExtent(text);
    QCOMPARE(e.ok, ok);
    QCOMPARE(e.end, end);
    // On success the error must be empty; on failure it only has to contain the expected fragment.
    QVERIFY2(error.isEmpty() ? e.error.isEmpty() : e.error.contains(error), qPrintable(e.error));
}

// What lies at a firmware file's path may be no file: the read neither
// waits on it nor fills the memory with it.
void TestHexImage::outsideFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // part of the reason
    QTest::newRow("pipe") << "fifo"
                          << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "link";
    QTest::newRow("character device by a link") << "null"
                                                << "link";
    QTest::newRow("16 MiB of line feeds") << "newlines"
                                          << "end record is missing";
    QTest::newRow("one byte past 16 MiB") << "huge"
                                          << "far too large";
    QTest::newRow("a firmware file") << "good" << QString();
}

void TestHexImage::outsideFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("QB5_V01.40.hex"));
    const QByteArray p = QFile::encodeName(path);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(p.constData(), 0600), 0);
    } else if (kind == QLatin1String("zero") || kind == QLatin1String("null")) {
        // Both targets are character devices behind a link, and the expected reason mentions the
        // link, so they are refused before any read from /dev/zero could go on without end.
        QVERIFY(QFile::link(kind == QLatin1String("zero") ? QStringLiteral("/dev/zero")
                                                          : QStringLiteral("/dev/null"),
                            path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 16 MiB is the edge: exactly that many line feeds passes the size check and fails only in
        // parsing, while one byte more is refused as too large.
        const qint64 size = 16 * 1024 * 1024;
        if (kind == QLatin1String("good"))
            QVERIFY(f.write(":0100000055AA\n:00000001FF\n") > 0);
        else
            QCOMPARE(f.write(QByteArray(kind == QLatin1String("huge") ? size + 1 : size, '\n')),
                     kind == QLatin1String("huge") ? size + 1 : size);
    }
    const CheckedHex r = readHexFile(path);
    QCOMPARE(r.extent.ok, error.isEmpty());
    QVERIFY2(error.isEmpty() ? r.extent.error.isEmpty() : r.extent.error.contains(error),
             qPrintable(r.extent.error));
    // Bytes are returned exactly when the check passes, so a refused file never hands on its
    // content.
    QCOMPARE(r.bytes.isEmpty(), !error.isEmpty());
}

QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_hex_image.moc"
