/*
 * Simulates a DFU bootloader for the listed xmega controllers, keeping flash (application plus
 * boot section) and EEPROM as byte arrays that start erased to 0xFF. control() answers USB control
 * transfers: standard requests are served from descriptors(), DFU class requests change status and
 * state, and download blocks go to download() and program(). A read, a configuration byte or a
 * blank-check address is prepared by a download and handed out by the next upload through
 * pending_. Starting the application takes three steps in order: the start command, an empty
 * download, then interfaceReleased(); takeLaunch() consumes the result. Public entry points take
 * lock_, and the helpers run under control()'s lock.
 */
#include "DfuBootloader.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <array>

namespace {

// The controllers' memories as their data sheets give them; the tool's own
// table agrees.
const std::array<DfuLayout, 5> kLayouts{{
    {TController::atxmega32A4U,
     "atxmega32a4u",
     0x2FE4,
     0x8000,
     0x1000,
     256,
     0x400,
     32,
     {0x1E, 0x95, 0x41}},
    {TController::atxmega64A4U,
     "atxmega64a4u",
     0x2FDD,
     0x10000,
     0x1000,
     256,
     0x800,
     32,
     {0x1E, 0x96, 0x46}},
    {TController::atxmega64A3U,
     "atxmega64a3u",
     0x2FE5,
     0x10000,
     0x1000,
     256,
     0x800,
     32,
     {0x1E, 0x96, 0x42}},
    {TController::atxmega128A3U,
     "atxmega128a3u",
     0x2FE6,
     0x20000,
     0x2000,
     512,
     0x800,
     32,
     {0x1E, 0x97, 0x42}},
    {TController::atxmega128A1U,
     "atxmega128a1u",
     0x2FED,
     0x20000,
     0x2000,
     256,
     0x800,
     32,
     {0x1E, 0x97, 0x4C}},
}};

// Command addresses are 16-bit, and page_ selects their 64 KB window, so the memory offset is
// page_ * k64K + address.
constexpr uint32_t k64K = 0x10000;
// Atmel's program command: a 64-byte control block, the data aligned within
// the next 64 bytes as its address is, then the 16-byte DFU suffix.
constexpr int kControlBlock = 64;

enum Request : uint8_t {
    kDetach = 0,
    kDnload = 1,
    kUpload = 2,
    kGetStatus = 3,
    kClrStatus = 4,
    kGetState = 5,
    kAbort = 6
};

// Indexes past the end read as 0, so short commands decode safely; callers that need the bytes
// still check the size.
uint8_t at(const QByteArray& data, int i) {
    return i < data.size() ? uint8_t(data[i]) : 0;
}

// Drops trailing erased bytes; memory that is entirely erased gives an empty array.
QByteArray trimmedErased(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && uint8_t(bytes[end - 1]) == 0xFF)
        --end;
    return bytes.left(end);
}

// Formats "name size hash", where the hash is the SHA-256 of the bytes as lower-case hex.
QString line(const char* name, const QByteArray& bytes) {
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1String(name))
        .arg(bytes.size())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

} // namespace

// Gives nullptr for a controller without a layout.
const DfuLayout* dfuLayout(TController controller) {
    for (const DfuLayout& l : kLayouts)
        if (l.controller == controller)
            return &l;
    return nullptr;
}

const DfuLayout* dfuLayoutByPid(int pid) {
    for (const DfuLayout& l : kLayouts)
        if (l.pid == pid)
            return &l;
    return nullptr;
}

// Flash covers the application and boot sections. The boot section gets a repeating two-byte
// pattern, so it is not blank, and chip erase and flashImage() keep it apart from the application.
DfuBootloader::DfuBootloader(const DfuLayout& layout)
    : layout_(layout), flash_(qsizetype(layout.flashSize + layout.bootSize), char(0xFF)),
      eeprom_(qsizetype(layout.eepromSize), char(0xFF)) {
    // The bootloader's own code fills its section.
    for (uint32_t i = 0; i < layout.bootSize; ++i)
        flash_[qsizetype(layout.flashSize + i)] = char(i % 2 ? 0x94 : 0x0C);
}

// Returns an 18-byte device descriptor with the PID little-endian, followed by 18 bytes of
// configuration and interface descriptors. control() serves the first part for kind 1 and the rest
// for kind 2.
QByteArray DfuBootloader::descriptors() const {
    const uint8_t device[18] = {18,
                                1,
                                0x00,
                                0x02, // USB 2.0
                                0,
                                0,
                                0,
                                64,
                                0xEB,
                                0x03, // Atmel
                                uint8_t(layout_.pid & 0xFF),
                                uint8_t(layout_.pid >> 8),
                                0x00,
                                0x00,
                                0,
                                0,
                                0,
                                1};
    // One configuration, bus-powered, with the DFU interface (class FE,
    // subclass 1); Atmel's bootloader has no DFU functional descriptor.
    const uint8_t config[18] = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 0, 0};
    return QByteArray(reinterpret_cast<const char*>(device), sizeof device) +
           QByteArray(reinterpret_cast<const char*>(config), sizeof config);
}

// After this, downloads and uploads stall until ClrStatus or Abort returns the state to idle.
void DfuBootloader::fail(uint8_t status) {
    status_ = status;
    state_ = kError;
    pending_ = Pending::None;
}

uint32_t DfuBootloader::memorySize() const {
    return unit_ == 1 ? layout_.eepromSize : layout_.flashSize + layout_.bootSize;
}

QByteArray& DfuBootloader::memory() {
    return unit_ == 1 ? eeprom_ : flash_;
}

const QByteArray& DfuBootloader::memory() const {
    return unit_ == 1 ? eeprom_ : flash_;
}

// Returns nullopt to stall, an empty array to accept a request without data, or the IN data cut to
// wLength (setup bytes 6 and 7, little-endian). Bit 7 of the request type gives the direction, and
// bits 5 to 6 give the type: 0 is standard, 0x20 is class.
std::optional<QByteArray> DfuBootloader::control(const uint8_t setup[8], const QByteArray& data) {
    std::lock_guard g(lock_);
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    const bool in = type & 0x80;
    if ((type & 0x60) == 0) {
        // Standard requests: status, descriptors, configuration.
        if (request == 0 && in)
            return QByteArray(2, 0);
        // The descriptor type is the high byte of wValue. A configuration request for 9 bytes gets
        // only the first 9, which is enough for the host to learn the total of 18.
        if (request == 6 && in) {
            const int kind = setup[3];
            QByteArray all = descriptors();
            QByteArray d = kind == 1 ? all.left(18) : kind == 2 ? all.mid(18) : QByteArray();
            if (d.isEmpty())
                return std::nullopt;
            return d.left(length);
        }
        if (request == 8 && in)
            return QByteArray(1, 1);
        // SET_CONFIGURATION, SET_INTERFACE, CLEAR_FEATURE and SET_FEATURE are accepted and have no
        // effect.
        if (!in && (request == 9 || request == 11 || request == 1 || request == 3))
            return QByteArray();
        return std::nullopt;
    }
    if ((type & 0x60) != 0x20)
        return std::nullopt;
    switch (request) {
    // bStatus goes in byte 0 and bState in byte 4; the poll timeout stays zero.
    case kGetStatus: {
        QByteArray s(6, 0);
        s[0] = char(status_);
        s[4] = char(state_);
        return s.left(length);
    }
    case kGetState:
        return QByteArray(1, char(state_)).left(length);
    case kClrStatus:
        status_ = kOk;
        state_ = kIdle;
        pending_ = Pending::None;
        return QByteArray();
    case kAbort:
        state_ = kIdle;
        pending_ = Pending::None;
        return QByteArray();
    case kDnload:
        if (in || state_ == kError) {
            fail(kErrStalledPacket);
            return std::nullopt;
        }
        if (data.isEmpty()) {
            // The end of a download; after "start application" the jump.
            if (launchAsked_)
                state_ = kManifestSync;
            return QByteArray();
        }
        download(data);
        return QByteArray();
    case kUpload:
        if (!in)
            return std::nullopt;
        return upload(length);
    case kDetach:
    default:
        // Already in DFU mode: nothing else is understood.
        fail(kErrStalledPacket);
        return std::nullopt;
    }
}

// Byte 0 is the command, byte 1 the sub-command, and bytes 2 to 5 hold big-endian start and end
// addresses. Every block first drops any unread pending reply and returns the state to idle.
void DfuBootloader::download(const QByteArray& data) {
    const uint8_t command = at(data, 0), what = at(data, 1);
    pending_ = Pending::None;
    state_ = kIdle;
    switch (command) {
    case 0x01: // program start
        program(data);
        return;
    case 0x03: { // read or blank check
        const uint32_t start = uint32_t(at(data, 2) << 8 | at(data, 3));
        const uint32_t end = uint32_t(at(data, 4) << 8 | at(data, 5));
        // The end must fall inside the selected window. For 0x10000 bytes of flash plus 0x1000 of
        // boot, page 1 allows ends up to 0x0FFF.
        if (data.size() < 6 || end < start || page_ * k64K + end >= memorySize())
            return fail(kErrAddress);
        if (what == 0x00) {
            pending_ = Pending::Read;
            readStart_ = start;
            readEnd_ = end;
            return;
        }
        // The check stops at the first used byte. If 0x0100 holds data, the next upload returns
        // 0x01 0x00.
        if (what == 0x01) {
            const QByteArray& m = memory();
            for (uint32_t a = start; a <= end; ++a)
                if (uint8_t(m[qsizetype(page_ * k64K + a)]) != 0xFF) {
                    // Not blank: the first used address follows on upload.
                    status_ = kErrCheckErased;
                    state_ = kError;
                    pending_ = Pending::BlankAddress;
                    pendingBytes_ = QByteArray(1, char(a >> 8)) + char(a & 0xFF);
                    return;
                }
            return;
        }
        return fail(kErrStalledPacket);
    }
    case 0x04: // erase, start application
        if (what == 0x00 && at(data, 2) == 0xFF) {
            // Chip erase: the application section; the bootloader keeps itself.
            flash_.replace(0, qsizetype(layout_.flashSize),
                           QByteArray(qsizetype(layout_.flashSize), char(0xFF)));
            return;
        }
        // This only marks the request; the jump waits for an empty download and then the interface
        // release.
        if (what == 0x03 && data.size() >= 3) {
            launchAsked_ = true;
            return;
        }
        return fail(kErrStalledPacket);
    case 0x05: { // read a configuration byte
        const uint8_t which = at(data, 2);
        uint8_t value = 0xFF;
        // Sub-command 0x00 gives bootloader information and 0x01 gives signature bytes; any other
        // query reads 0xFF.
        if (what == 0x00)
            value = which == 0x00 ? 0x10 : 0x00; // bootloader version 1.0, no ids
        else if (what == 0x01 && which == 0x30)
            value = layout_.signature[0];
        else if (what == 0x01 && which == 0x31)
            value = layout_.signature[1];
        else if (what == 0x01 && which == 0x60)
            value = layout_.signature[2];
        pending_ = Pending::Byte;
        pendingBytes_ = QByteArray(1, char(value));
        return;
    }
    case 0x06: // select memory unit or 64 KB page
        // Unit 0 is flash and unit 1 is EEPROM. Choosing a unit returns to page 0.
        if (what == 0x03 && at(data, 2) == 0x00 && data.size() >= 4) {
            if (at(data, 3) > 1)
                return fail(kErrAddress);
            unit_ = at(data, 3);
            page_ = 0;
            return;
        }
        // A page whose start lies beyond the unit is refused, for example page 2 of 0x11000 bytes
        // of flash.
        if (what == 0x03 && at(data, 2) == 0x01 && data.size() >= 5) {
            const uint32_t page = uint32_t(at(data, 3) << 8 | at(data, 4));
            if (page * k64K >= memorySize())
                return fail(kErrAddress);
            page_ = page;
            return;
        }
        return fail(kErrStalledPacket);
    default:
        return fail(kErrStalledPacket);
    }
}

// The payload starts at 64 + start % 64. A start of 0x0105 puts it at offset 69, so a block of L
// bytes needs 69 + L bytes of data.
void DfuBootloader::program(const QByteArray& data) {
    if (data.size() < 6)
        return fail(kErrStalledPacket);
    const uint32_t start = uint32_t(at(data, 2) << 8 | at(data, 3));
    const uint32_t end = uint32_t(at(data, 4) << 8 | at(data, 5));
    if (end < start)
        return fail(kErrAddress);
    const uint32_t length = end - start + 1;
    const qsizetype offset = kControlBlock + qsizetype(start % kControlBlock);
    if (data.size() < offset + qsizetype(length))
        return fail(kErrStalledPacket);
    const uint32_t address = page_ * k64K + start;
    if (address + length > memorySize())
        return fail(kErrAddress);
    // The bootloader does not overwrite itself.
    if (unit_ == 0 && address + length > layout_.flashSize)
        return fail(kErrWrite);
    // Each page touched is erased and written at once, from a page buffer
    // that starts erased: what the block leaves out of the page is blank.
    const uint32_t pageSize = unit_ == 1 ? layout_.eepromPage : layout_.flashPage;
    // These are whole-page bounds. With 256-byte pages, 16 bytes at 0x0105 erase 0x0100 to 0x01FF
    // and then write 0x0105 to 0x0114, leaving the rest of that page blank.
    const uint32_t first = address / pageSize * pageSize;
    const uint32_t last = (address + length - 1) / pageSize * pageSize + pageSize;
    QByteArray& m = memory();
    m.replace(qsizetype(first), qsizetype(last - first),
              QByteArray(qsizetype(last - first), char(0xFF)));
    m.replace(qsizetype(address), qsizetype(length), data.mid(offset, qsizetype(length)));
    (unit_ == 1 ? written_.eeprom : written_.flash) = true;
}

// Each pending reply is served once. A read is capped by wLength, and any part left over is
// dropped, not carried to the next upload.
std::optional<QByteArray> DfuBootloader::upload(uint16_t length) {
    switch (pending_) {
    case Pending::Read: {
        pending_ = Pending::None;
        const uint32_t count = readEnd_ - readStart_ + 1;
        return memory().mid(qsizetype(page_ * k64K + readStart_),
                            qsizetype(std::min<uint32_t>(count, length)));
    }
    case Pending::Byte:
    case Pending::BlankAddress:
        pending_ = Pending::None;
        status_ = kOk;
        state_ = kIdle;
        return pendingBytes_.left(length);
    case Pending::None:
        break;
    }
    // An upload with nothing prepared stalls.
    fail(kErrStalledPacket);
    return std::nullopt;
}

// The launch completes only when the host lets go of the interface after the empty download has
// reached manifest sync.
void DfuBootloader::interfaceReleased() {
    std::lock_guard g(lock_);
    if (launchAsked_ && state_ == kManifestSync)
        launched_ = true;
}

// Returns the protocol state to its starting point, but memory contents and the written flags stay
// as they are.
void DfuBootloader::reset() {
    std::lock_guard g(lock_);
    state_ = kIdle;
    status_ = kOk;
    unit_ = 0;
    page_ = 0;
    pending_ = Pending::None;
    launchAsked_ = false;
    launched_ = false;
}

// Reports a completed launch once; the next launch needs a new start command.
bool DfuBootloader::takeLaunch() {
    std::lock_guard g(lock_);
    if (!launched_)
        return false;
    launched_ = false;
    launchAsked_ = false;
    state_ = kIdle;
    return true;
}

// Returns which memories were programmed since the last call and clears the flags.
DfuBootloader::Written DfuBootloader::takeWritten() {
    std::lock_guard g(lock_);
    const Written w = written_;
    written_ = Written();
    return w;
}

// Writes only into the application section and cuts at its end. 0x100 bytes placed 0x40 before the
// end keep 0x40 bytes; an address past the end writes nothing.
void DfuBootloader::preload(const QByteArray& image, uint32_t address) {
    std::lock_guard g(lock_);
    const qsizetype n = std::min<qsizetype>(image.size(), qsizetype(layout_.flashSize) - address);
    if (n > 0)
        flash_.replace(qsizetype(address), n, image.left(n));
}

// The boot section is left out, so only application code is reported.
QByteArray DfuBootloader::flashImage() const {
    std::lock_guard g(lock_);
    return trimmedErased(flash_.left(qsizetype(layout_.flashSize)));
}

QByteArray DfuBootloader::eepromImage() const {
    std::lock_guard g(lock_);
    return trimmedErased(eeprom_);
}

// Reads the application image as Latin-1 and takes the first banner such as QA5_V02.07, giving (2,
// 7).
std::optional<std::pair<int, int>> DfuBootloader::firmwareVersion() const {
    static const QRegularExpression banner(QStringLiteral("Q[A-D]5_V(\\d\\d)\\.(\\d\\d)"));
    const auto m = banner.match(QString::fromLatin1(flashImage()));
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(m.captured(1).toInt(), m.captured(2).toInt());
}

// Produces one line for flash and one for EEPROM, each over its image with trailing erased bytes
// trimmed.
QStringList DfuBootloader::memoryReport() const {
    return {line("flash", flashImage()), line("eeprom", eepromImage())};
}
