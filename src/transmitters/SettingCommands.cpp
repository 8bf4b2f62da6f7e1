/*
 * Builds the serial commands a transmitter takes, each starting with '*' and a letter, along with
 * the values some of them carry. For the clock, the local date and time become days since
 * 1899-12-30 and then whole seconds since 1970. Firmware 1.x gets that value shifted while
 * daylight-saving time is on, and it is sent as four little-endian bytes. The infrared code is
 * read as a four-byte echoed answer and written as a code byte and an enable byte; each exchange
 * waits a fixed time.
 */
#include "transmitters/SettingCommands.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {
constexpr double kUnixEpochDays = 25569; // 1970-01-01 in days since 1899-12-30
constexpr double kSecondsPerDay = 86400;
constexpr double kMinutesPerDay = 1440;

// Gives the UTC offset in seconds at noon on the 1st of the given month (tm_year counts from
// 1900). tm_isdst -1 lets mktime decide whether daylight-saving time applies then, so the result
// is that season's offset.
long utcOffsetAt(int tmYear, int tmMonth) {
    std::tm t{};
    t.tm_year = tmYear;
    t.tm_mon = tmMonth;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
}

QByteArray command(char letter) {
    QByteArray bytes;
    bytes += '*';
    bytes += letter;
    return bytes;
}
} // namespace

LocalTimeInfo currentLocalTimeInfo() {
    // Rereads the TZ setting so that a zone changed while the program runs is used.
    tzset();
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);

    LocalTimeInfo info;
    info.date = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second (tm_sec 60) is capped at 59 because QTime has no second 60; the milliseconds
    // come from the nanoseconds.
    info.time =
        QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000));
    // Summer is the larger offset: this also holds for zones whose tz data
    // marks winter as the daylight-saving period.
    const long january = utcOffsetAt(local.tm_year, 0);
    const long july = utcOffsetAt(local.tm_year, 6);
    const long summer = std::max(january, july);
    const long winter = std::min(january, july);
    if (summer != winter) {
        // Take a zone at +1 h in winter and +2 h in summer: january is 3600, july is 7200, the
        // bias is -60 minutes, and isDst holds when the current offset is 7200. A zone without
        // daylight saving keeps isDst false and the bias 0.
        info.daylightBiasMinutes = -int((summer - winter) / 60);
        info.isDst = local.tm_gmtoff == summer;
    }
    return info;
}

// 1970-01-01 12:00:00 gives 25569 days plus 43200000 / 86400000, that is 25569.5.
double WallClockToDateTime(const QDate& date, const QTime& time) {
    return double(QDate(1899, 12, 30).daysTo(date)) +
           double(time.msecsSinceStartOfDay()) / (kSecondsPerDay * 1000);
}

int32_t DateTimeToUnixTime(double dateTime) {
    // std::nearbyint rounds an exact half to even in the default rounding mode.
    const double seconds = std::nearbyint((dateTime - kUnixEpochDays) * kSecondsPerDay);
    // Infinite or NaN input gives 0. The clamp keeps the cast to int64_t defined, and the casts
    // through uint64_t and uint32_t keep the low 32 bits: 25569.5 gives 43200.
    if (!std::isfinite(seconds))
        return 0;
    const double clamped = std::clamp(seconds, -9.0e18, 9.0e18);
    return int32_t(uint32_t(uint64_t(int64_t(clamped))));
}

QByteArray IntToByteString(int32_t value) {
    const auto v = uint32_t(value);
    QByteArray bytes(4, '\0');
    // 0x01020304 gives the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((v >> (8 * i)) & 0xFF);
    return bytes;
}

int32_t DeviceTimeValue(int versionMajor, const LocalTimeInfo& info) {
    double t = WallClockToDateTime(info.date, info.time);
    // With the usual bias of -60, 120 * (-60 / 60) / 1440 is -1/12 day, so firmware 1.x gets the
    // local time less two hours.
    if (versionMajor == 1 && info.isDst)
        t += 120 * (info.daylightBiasMinutes / 60) / kMinutesPerDay;
    return DateTimeToUnixTime(t);
}

void SendDateTime(TComPort& port, int versionMajor, const LocalTimeInfo& info) {
    const int32_t value = DeviceTimeValue(versionMajor, info);
    port.WriteStringToPort(command('u'));
    port.WriteStringToPort(IntToByteString(value));
}

IrSetting decodeIrSetting(uint8_t code, uint8_t enable) {
    // Enable 00 wins over the code byte, so encodeIrSetting's Disabled (0C 00) decodes back to
    // Disabled and each setting round-trips.
    if (enable == 0)
        return IrSetting::Disabled;
    switch (code) {
    case 0x0C:
        return IrSetting::Code1;
    case 0x0D:
        return IrSetting::Code2;
    case 0x0E:
        return IrSetting::Code3;
    case 0x0F:
        return IrSetting::Code4;
    default:
        return IrSetting::Disabled;
    }
}

IrBytes encodeIrSetting(IrSetting setting) {
    switch (setting) {
    case IrSetting::Disabled:
        return {0x0C, 0x00};
    case IrSetting::Code1:
        return {0x0C, 0x01};
    case IrSetting::Code2:
        return {0x0D, 0x01};
    case IrSetting::Code3:
        return {0x0E, 0x01};
    case IrSetting::Code4:
        return {0x0F, 0x01};
    }
    // Reached only for a value outside the enumerators, which is then sent as Disabled.
    return {0x0C, 0x00};
}

std::optional<IrSetting> GetIRCode(TComPort& port) {
    port.WriteStringToPort(command('|'));
    // The reply is read after the 50 ms pause, and its first two bytes must echo the command.
    WaitMilliseconds(50);
    const QByteArray reply = port.Read(4);
    if (reply.size() != 4 || reply[0] != '*' || reply[1] != '|')
        return std::nullopt;
    return decodeIrSetting(uint8_t(reply[2]), uint8_t(reply[3]));
}

void WriteIRCode(TComPort& port, IrSetting setting) {
    const IrBytes bytes = encodeIrSetting(setting);
    QByteArray frame = command('{');
    frame += char(bytes.code);
    frame += char(bytes.enable);
    port.WriteStringToPort(frame);
    WaitMilliseconds(500);
}

void ResetSettings(TComPort& port) {
    port.WriteStringToPort(command('}'));
}

void FindTransmitter(TComPort& port) {
    port.WriteStringToPort(command('X'));
}

void SendBootloaderCommand(TComPort& port) {
    port.WriteStringToPort(command('U'));
}
