#pragma once

// The USB DFU bootloader of the family's XMEGA controllers, as a flashing
// tool meets it on endpoint 0: the DFU class requests with Atmel's command
// set on top (select memory and 64 KB page, program, read, blank check,
// erase, start the application). It holds the controller's flash, with the
// bootloader's own section after the application section, and its EEPROM,
// and answers faults as the bootloader does: a DFU status and the error
// state, or a stall where the request itself is wrong.
//
// Thread-safe: the testbed answers the tool's requests on its own thread
// while the simulator reads the memories.

#include "core/Devices.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

struct DfuLayout {
    TController controller = TController::nocontroller;
    const char* target = ""; // the tool's name for it
    int pid = 0;             // USB product id of the bootloader (vendor 03EB)
    uint32_t flashSize = 0;  // the application section
    uint32_t bootSize = 0;   // the bootloader section, after it
    uint32_t flashPage = 0;
    uint32_t eepromSize = 0;
    uint32_t eepromPage = 0;
    uint8_t signature[3] = {0, 0, 0};
};

// The layout of a controller, or nullptr where it has no DFU bootloader.
const DfuLayout* dfuLayout(TController controller);
const DfuLayout* dfuLayoutByPid(int pid);

class DfuBootloader {
public:
    explicit DfuBootloader(const DfuLayout& layout);

    const DfuLayout& layout() const { return layout_; }

    // The USB descriptors as the kernel shows them in sysfs: the device and
    // its one configuration with the DFU interface.
    QByteArray descriptors() const;

    // One control transfer. setup: the 8-byte setup packet; data: for a
    // host-to-device request the bytes sent. Returns the bytes the device
    // answers (empty for an OUT request), or nothing for a stall.
    std::optional<QByteArray> control(const uint8_t setup[8], const QByteArray& data);

    // The host let go of the interface: a pending start of the application
    // now happens.
    void interfaceReleased();

    // Arrival on the bus: the DFU state machine starts afresh, the memories stay.
    void reset();

    // The tool started the application since the last call.
    bool takeLaunch();
    // What was programmed since the last call: the flash, the EEPROM.
    struct Written {
        bool flash = false;
        bool eeprom = false;
    };
    Written takeWritten();

    // Puts an image into the application section as if programmed (the
    // firmware a device came with).
    void preload(const QByteArray& image, uint32_t address = 0);

    // From address 0 to the last programmed (not erased) byte.
    QByteArray flashImage() const;
    QByteArray eepromImage() const;
    // The version the firmware in flash names in its banner ("QB5_V01.40"),
    // as {major, minor}; nothing where no firmware banner is found.
    std::optional<std::pair<int, int>> firmwareVersion() const;

    // Answer line for the plug console's "memory": sizes and SHA-256.
    QStringList memoryReport() const;

private:
    enum State : uint8_t {
        kIdle = 2,
        kDownloadIdle = 5,
        kManifestSync = 6,
        kUploadIdle = 9,
        kError = 10,
    };
    enum Status : uint8_t {
        kOk = 0,
        kErrWrite = 0x03,
        kErrCheckErased = 0x05,
        kErrAddress = 0x08,
        kErrStalledPacket = 0x0F,
    };
    enum class Pending { None, Read, Byte, BlankAddress };

    void fail(uint8_t status);
    void download(const QByteArray& data);
    std::optional<QByteArray> upload(uint16_t length);
    void program(const QByteArray& data);
    uint32_t memorySize() const; // of the selected memory, readable part
    QByteArray& memory();
    const QByteArray& memory() const;

    const DfuLayout layout_;
    mutable std::mutex lock_;
    QByteArray flash_; // application and bootloader section
    QByteArray eeprom_;
    uint8_t state_ = kIdle;
    uint8_t status_ = kOk;
    int unit_ = 0;      // 0 flash, 1 EEPROM
    uint32_t page_ = 0; // 64 KB page
    Pending pending_ = Pending::None;
    uint32_t readStart_ = 0, readEnd_ = 0;
    QByteArray pendingBytes_;
    bool launchAsked_ = false;
    bool launched_ = false;
    Written written_;
};
