// The simulator's DFU bootloader on its own, request by request as
// dfu-programmer sends them to an XMEGA: select memory and page, program,
// read back, blank check, erase, start the application; and the faults a
// real bootloader answers with a status (address, write) or a stall.
#include "DfuBootloader.h"

#include <QtTest>

namespace {
constexpr uint8_t kOut = 0x21, kIn = 0xA1;
enum : uint8_t { kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4 };

struct Tool {
    DfuBootloader& boot;

    std::optional<QByteArray> request(uint8_t type, uint8_t req, uint16_t length,
                                      const QByteArray& data = {}) {
        const uint8_t setup[8] = {type, req, 0, 0, 0, 0, uint8_t(length), uint8_t(length >> 8)};
        return boot.control(setup, data);
    }
    bool dnload(const QByteArray& data) {
        return request(kOut, kDnload, uint16_t(data.size()), data).has_value();
    }
    // {bStatus, bState}
    QPair<int, int> status() {
        const auto s = request(kIn, kGetStatus, 6);
        return s && s->size() == 6 ? qMakePair(int(uint8_t(s->at(0))), int(uint8_t(s->at(4))))
                                   : qMakePair(-1, -1);
    }
    void clear() { request(kOut, kClrStatus, 0); }
    bool select(int unit) { return dnload(QByteArray::fromHex("060300") + char(unit)); }
    bool page(int page) {
        return dnload(QByteArray::fromHex("060301") + char(page >> 8) + char(page & 0xFF));
    }
    // Atmel's program block: header, data aligned in the second 64 bytes, suffix.
    bool program(uint32_t start, const QByteArray& bytes) {
        const uint32_t end = start + uint32_t(bytes.size()) - 1;
        QByteArray m(64, 0);
        m[0] = 0x01;
        m[2] = char(start >> 8);
        m[3] = char(start);
        m[4] = char(end >> 8);
        m[5] = char(end);
        m += QByteArray(int(start % 64), 0) + bytes + QByteArray(16, 0);
        return dnload(m);
    }
    std::optional<QByteArray> read(uint32_t start, uint32_t end) {
        if (!dnload(QByteArray::fromHex("0300") + char(start >> 8) + char(start) + char(end >> 8) +
                    char(end)))
            return std::nullopt;
        return request(kIn, kUpload, uint16_t(end - start + 1));
    }
};

QByteArray bytes(int n, int seed) {
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) % 251);
    return b;
}
} // namespace

class TestDfuBootloader : public QObject {
    Q_OBJECT
private slots:
    void layoutsOfTheControllers_data();
    void layoutsOfTheControllers();
    void requests_data();
    void requests();
    void readOnlyWhatWasAskedFor();
    void eraseKeepsTheBootloader();
    void launchAfterRelease();
};

void TestDfuBootloader::layoutsOfTheControllers_data() {
    QTest::addColumn<int>("controller");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("flash");
    QTest::addColumn<int>("boot");
    QTest::addColumn<int>("eeprom");
    QTest::newRow("64A3U") << int(TController::atxmega64A3U) << 0x2FE5 << 0x10000 << 0x1000
                           << 0x800;
    QTest::newRow("128A3U") << int(TController::atxmega128A3U) << 0x2FE6 << 0x20000 << 0x2000
                            << 0x800;
    QTest::newRow("32A4U") << int(TController::atxmega32A4U) << 0x2FE4 << 0x8000 << 0x1000 << 0x400;
    QTest::newRow("128A1U") << int(TController::atxmega128A1U) << 0x2FED << 0x20000 << 0x2000
                            << 0x800;
}

void TestDfuBootloader::layoutsOfTheControllers() {
    QFETCH(int, controller);
    QFETCH(int, pid);
    QFETCH(int, flash);
    QFETCH(int, boot);
    QFETCH(int, eeprom);
    const DfuLayout* l = dfuLayout(TController(controller));
    QVERIFY(l);
    QCOMPARE(dfuLayoutByPid(pid), l);
    QCOMPARE(int(l->flashSize), flash);
    QCOMPARE(int(l->bootSize), boot);
    QCOMPARE(int(l->eepromSize), eeprom);
    DfuBootloader b(*l);
    const QByteArray d = b.descriptors();
    // Device descriptor with Atmel's vendor id and the product id; the one
    // interface is of the DFU class.
    QCOMPARE(uint8_t(d[8]) | uint8_t(d[9]) << 8, 0x03EB);
    QCOMPARE(uint8_t(d[10]) | uint8_t(d[11]) << 8, pid);
    QCOMPARE(uint8_t(d[18 + 9 + 5]), uint8_t(0xFE));
    QCOMPARE(uint8_t(d[18 + 9 + 6]), uint8_t(1));
    QVERIFY(!dfuLayout(TController::atSAML22));
}

// Each row: a memory unit, a 64 KB page, a block programmed at an address;
// what GETSTATUS says after it, and whether the block reads back.
void TestDfuBootloader::requests_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("status"); // 0 OK, 3 errWRITE, 8 errADDRESS
    QTest::newRow("flash, first page") << 0 << 0 << 0 << 1024 << 0;
    QTest::newRow("flash, second 64 KB page") << 0 << 1 << 0xFC00 << 1024 << 0;
    QTest::newRow("flash, unaligned block") << 0 << 0 << 0x123 << 77 << 0;
    QTest::newRow("flash, the application's last byte") << 0 << 1 << 0xFE00 << 512 << 0;
    QTest::newRow("into the bootloader section") << 0 << 2 << 0x0F00 << 256 << 3;
    QTest::newRow("past the end of flash") << 0 << 2 << 0x2000 << 256 << 8;
    QTest::newRow("EEPROM") << 1 << 0 << 0x40 << 96 << 0;
    QTest::newRow("EEPROM's last bytes") << 1 << 0 << 0x7E0 << 32 << 0;
    QTest::newRow("past the end of EEPROM") << 1 << 0 << 0x7F0 << 32 << 8;
}

void TestDfuBootloader::requests() {
    QFETCH(int, unit);
    QFETCH(int, page);
    QFETCH(int, start);
    QFETCH(int, size);
    QFETCH(int, status);
    DfuBootloader b(*dfuLayout(TController::atxmega128A3U));
    Tool t{b};
    QVERIFY(t.select(unit));
    QCOMPARE(t.status(), qMakePair(0, 2));
    QVERIFY(t.dnload(QByteArray::fromHex("060301") + char(page >> 8) + char(page)));
    // A page that begins past the memory is refused at once.
    const bool pageExists = uint32_t(page) * 0x10000 < (unit ? 0x800u : 0x22000u);
    QCOMPARE(t.status(), pageExists ? qMakePair(0, 2) : qMakePair(8, 10));
    if (!pageExists)
        return;
    const QByteArray data = bytes(size, start);
    QVERIFY(t.program(uint32_t(start), data));
    QCOMPARE(t.status().first, status);
    if (status != 0) {
        QCOMPARE(t.status().second, 10);                                // dfuERROR until cleared
        QVERIFY(!t.dnload(QByteArray::fromHex("060300") + char(unit))); // stalls meanwhile
        t.clear();
        QCOMPARE(t.status(), qMakePair(0, 2));
        // Nothing of the refused block was written.
        const QByteArray image = unit ? b.eepromImage() : b.flashImage();
        QVERIFY(image.isEmpty());
        return;
    }
    QCOMPARE(t.read(uint32_t(start), uint32_t(start + size - 1)), data);
    // The rest of the pages the block touched is erased.
    const uint32_t address = uint32_t(page) * 0x10000 + uint32_t(start);
    const QByteArray image = unit ? b.eepromImage() : b.flashImage();
    QCOMPARE(image.size(), qsizetype(address + uint32_t(size)));
    QCOMPARE(image.mid(qsizetype(address)), data);
    QCOMPARE(image.left(qsizetype(address)), QByteArray(qsizetype(address), char(0xFF)));
    const QStringList report = b.memoryReport();
    QCOMPARE(report.size(), 2);
    QVERIFY(report[unit].startsWith(
        QStringLiteral("%1 %2 ").arg(QLatin1String(unit ? "eeprom" : "flash")).arg(image.size())));
    QVERIFY(report[unit].endsWith(
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex())));
    // The blank check finds the first programmed byte; it is sent on upload.
    QVERIFY(t.dnload(QByteArray::fromHex("0301") + char(start >> 8) + char(start) +
                     char((start + size - 1) >> 8) + char(start + size - 1)));
    QCOMPARE(t.status().first, 5); // errCHECK_ERASED
    QCOMPARE(t.request(kIn, kUpload, 2), QByteArray() + char(start >> 8) + char(start & 0xFF));
    QCOMPARE(t.status(), qMakePair(0, 2));
}

void TestDfuBootloader::readOnlyWhatWasAskedFor() {
    DfuBootloader b(*dfuLayout(TController::atxmega64A3U));
    Tool t{b};
    // An upload with nothing asked for stalls and leaves the error state.
    QVERIFY(!t.request(kIn, kUpload, 16));
    QCOMPARE(t.status(), qMakePair(15, 10));
    t.clear();
    // A read past the memory is refused.
    QVERIFY(t.select(0));
    QVERIFY(t.page(1));
    QCOMPARE(t.status(), qMakePair(0, 2));
    QVERIFY(t.dnload(QByteArray::fromHex("0300F000FFFF"))); // 0x1F000..0x1FFFF: past 0x11000
    QCOMPARE(t.status().first, 8);
    t.clear();
    // The bootloader's own section reads back, and is not blank.
    QVERIFY(t.dnload(QByteArray::fromHex("030000000FFF")));
    const auto boot = t.request(kIn, kUpload, 0x1000);
    QVERIFY(boot);
    QCOMPARE(boot->size(), 0x1000);
    QVERIFY(*boot != QByteArray(0x1000, char(0xFF)));
}

void TestDfuBootloader::eraseKeepsTheBootloader() {
    DfuBootloader b(*dfuLayout(TController::atxmega64A3U));
    Tool t{b};
    b.preload(bytes(0x3000, 7));
    QCOMPARE(b.flashImage().size(), 0x3000);
    QVERIFY(t.dnload(QByteArray::fromHex("0400FF")));
    QCOMPARE(t.status(), qMakePair(0, 2));
    QVERIFY(b.flashImage().isEmpty());
    QVERIFY(t.page(1));
    QVERIFY(t.dnload(QByteArray::fromHex("030100000FFF"))); // the bootloader is not blank
    QCOMPARE(t.status().first, 5);
}

void TestDfuBootloader::launchAfterRelease() {
    DfuBootloader b(*dfuLayout(TController::atxmega128A3U));
    Tool t{b};
    QVERIFY(t.program(0, QByteArrayLiteral("firmware QB5_V01.40 here")));
    QCOMPARE(b.firmwareVersion(), std::make_optional(std::make_pair(1, 40)));
    QVERIFY(t.dnload(QByteArray::fromHex("0403010000")));
    QVERIFY(t.dnload(QByteArray()));
    // The jump comes when the tool lets go of the interface.
    QVERIFY(!b.takeLaunch());
    b.interfaceReleased();
    QVERIFY(b.takeLaunch());
    QVERIFY(!b.takeLaunch());
    const DfuBootloader::Written w = b.takeWritten();
    QVERIFY(w.flash);
    QVERIFY(!w.eeprom);
    QVERIFY(!b.takeWritten().flash);
}

QTEST_GUILESS_MAIN(TestDfuBootloader)
#include "tst_dfu_bootloader.moc"
