#include "MakerImage.h"
#include "firmware/HexImage.h"

#include <QTest>

class TestHexImage : public QObject {
    Q_OBJECT
private slots:
    void extent_data();
    void extent();
};

void TestHexImage::extent_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<QString>("error"); // part of the reason

    QTest::newRow("end record only") << QByteArray(":00000001FF\n") << true << 0u << QString();
    QTest::newRow("one data record")
        << QByteArray(":0400100001020304E2\n:00000001FF\n") << true << 0x14u << QString();
    QTest::newRow("maker image, 128 KiB exactly")
        << intelHex(makerImage(QStringLiteral("QB5_V01.40"), 0x20000)) << true << 0x20000u
        << QString();
    QTest::newRow("maker image, one byte into the next 64 KiB")
        << intelHex(QByteArray(1, 'x'), 0x20000) << true << 0x20001u << QString();
    // Segment address 0x1000: base 0x10000.
    QTest::newRow("extended segment address")
        << QByteArray(":020000021000EC\n:0100000055AA\n:00000001FF\n") << true << 0x10001u
        << QString();
    QTest::newRow("start addresses take no memory")
        << QByteArray(":0400000500000000F7\n:0400000300000000F9\n:00000001FF\n") << true << 0u
        << QString();
    QTest::newRow("after the end record nothing counts")
        << QByteArray(":00000001FF\n:040000040002FFFFF8\n") << true << 0u << QString();
    QTest::newRow("no colon") << QByteArray("0400100001020304E2\n:00000001FF\n") << false << 0u
                              << "line 1: a record must begin with a colon.";
    QTest::newRow("bad checksum") << QByteArray(":00000001FE\n") << false << 0u
                                  << "checksum is wrong";
    QTest::newRow("length against byte count")
        << QByteArray(":0500100001020304E1\n:00000001FF\n") << false << 0u << "byte count";
    QTest::newRow("not hexadecimal")
        << QByteArray(":0000000XFF\n") << false << 0u << "not hexadecimal";
    QTest::newRow("unknown record type")
        << QByteArray(":00000006FA\n") << false << 0u << "unknown record type 6";
    QTest::newRow("no end record")
        << QByteArray(":0400100001020304E2\n") << false << 0u << "end record is missing";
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
    QVERIFY2(error.isEmpty() ? e.error.isEmpty() : e.error.contains(error), qPrintable(e.error));
}

QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_hex_image.moc"
