#pragma once

#include "core/Devices.h"
#include "link/ComPort.h"

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <cstdint>
#include <optional>

// ---- date and time ("*u") ----

// What the device's clock is set from: the local wall-clock time and the
// zone's daylight-saving state. Injectable so the value sent can be tested.
struct LocalTimeInfo {
    QDate date;                  // local wall-clock date
    QTime time;                  // local wall-clock time
    bool isDst = false;          // daylight-saving time is in effect now
    int daylightBiasMinutes = 0; // added to local summer time to reach standard time: -60 usually
};

// The local time and zone state now, from the C library: summer and winter
// are the larger and smaller UTC offset of the current year.
LocalTimeInfo currentLocalTimeInfo();

// Days since 1899-12-30 (fraction = time of day) of a wall-clock date and time.
double WallClockToDateTime(const QDate& date, const QTime& time);

// Whole seconds since 1970-01-01 00:00:00 on the same clock; an exact half
// rounds to the even neighbour. Beyond the 32-bit range the low 32 bits.
int32_t DateTimeToUnixTime(double dateTime);

// The 4 bytes of a value, least significant first.
QByteArray IntToByteString(int32_t value);

// The time value a device with the given firmware major number gets.
// Firmware 1.x expects local time shifted by twice the daylight bias while
// daylight-saving time is in effect; later firmware takes local time as it is.
int32_t DeviceTimeValue(int versionMajor, const LocalTimeInfo& info);

// Sets the device's clock: 2A 75 and the time value. Nothing is read back.
// Link errors pass on.
void SendDateTime(TComPort& port, int versionMajor, const LocalTimeInfo& info);

// ---- infrared receiver code of a QA5 ("*|" read, "*{" write) ----

enum class IrSetting { Disabled, Code1, Code2, Code3, Code4 };

struct IrBytes {
    uint8_t code;
    uint8_t enable;
    bool operator==(const IrBytes&) const = default;
};

// Code byte 0C-0F is Code 1-4, anything else Disabled; enable byte 00 is
// Disabled whatever the code.
IrSetting decodeIrSetting(uint8_t code, uint8_t enable);
IrBytes encodeIrSetting(IrSetting setting);

// Reads the setting: 2A 7C, 50 ms, then the 4-byte answer 2A 7C code enable.
// Nothing when the answer is short or its echo wrong. Link errors pass on.
std::optional<IrSetting> GetIRCode(TComPort& port);

// Writes the setting (2A 7B code enable) and gives the device 500 ms.
void WriteIRCode(TComPort& port, IrSetting setting);

// ---- one-shot commands, nothing read back; link errors pass on ----

void ResetSettings(TComPort& port);   // 2A 7D
void FindTransmitter(TComPort& port); // 2A 58
// The device restarts into its USB bootloader and leaves the serial port.
void SendBootloaderCommand(TComPort& port); // 2A 55
