/*
 * Builds the start requests for backup, restore and statistics, and reads the server's properties
 * from query answers. Each BuildRequest runs as the builder inside ServiceConnection::StartAction,
 * so it only sets the action code and fills startRequest(); the base class sends it. The property
 * readers walk the connection's output buffer with a position that byteAt and the Read...Item
 * methods move forward, and they must run right after their own query.
 */
#include "maintenance/Services.h"

#include "platform/Text.h"

namespace dbtool::maintenance {

void BackupService::BuildRequest() {
    setActionCode(action::backup);
    StartRequest& r = startRequest();
    r.setAction(action::backup);
    r.addString(spb::dbName, text::toServer(DatabaseName));
    r.addInteger(spb::options, Options);
    if (Verbose) r.addFlag(spb::verbose);
    // Zero or less leaves the item out of the request; the check also keeps a negative number from
    // becoming a huge unsigned one.
    if (BlockingFactor > 0) r.addInteger(spb::bkpFactor, static_cast<std::uint32_t>(BlockingFactor));
    for (const auto& file : BackupFile) r.addString(spb::bkpFile, text::toServer(file));
}

void RestoreService::BuildRequest() {
    setActionCode(action::restore);
    StartRequest& r = startRequest();
    r.setAction(action::restore);
    r.addInteger(spb::options, Options);
    if (Verbose) r.addFlag(spb::verbose);
    if (PageSize > 0) r.addInteger(spb::resPageSize, static_cast<std::uint32_t>(PageSize));
    if (PageBuffers > 0) r.addInteger(spb::resBuffers, static_cast<std::uint32_t>(PageBuffers));
    // One item per file, in list order; the database files follow in the same way.
    for (const auto& file : BackupFile) r.addString(spb::bkpFile, text::toServer(file));
    for (const auto& db : DatabaseName) r.addString(spb::dbName, text::toServer(db));
}

void StatisticalService::BuildRequest() {
    setActionCode(action::dbStats);
    StartRequest& r = startRequest();
    r.setAction(action::dbStats);
    r.addString(spb::dbName, text::toServer(DatabaseName));
    r.addInteger(spb::options, Options);
    if (Options & spb::stsTable) r.addString(spb::commandLine, text::toServer(TableNames));
}

namespace {
std::uint8_t byteAt(const ServiceConnection& c, std::size_t pos) {
    if (!c.outputBuffer() || pos >= kOutputBufferSize) throw Error(kUnexpectedOutput);
    // Made unsigned because plain char may be signed, and a tag above 127 would then compare as
    // negative.
    return static_cast<std::uint8_t>(c.outputBuffer()[pos]);
}
}  // namespace

void ReadConfigurationAnswer(ServerPropertiesService& c) {
    ServerProperties& p = c.properties;
    std::size_t pos = 0;
    for (;;) {
        const std::uint8_t tag = byteAt(c, pos);
        if (tag == info::end) return;
        ++pos;
        switch (tag) {
            case info::getConfig:
                // Entries are appended below, so a repeated fetch would otherwise pile them up.
                p.ConfigEntries.clear();
                // Each entry is a key byte and a four-byte integer. With the tag at 0, two entries
                // fill 1 to 10, the closing flag is at 11 and the next tag is read at 12.
                while (byteAt(c, pos) != info::flagEnd) {
                    const std::uint8_t key = byteAt(c, pos++);
                    p.ConfigEntries.emplace_back(key, c.ReadIntegerItem(pos));
                }
                ++pos;
                break;
            case info::userDbPath: p.SecurityDatabase = c.ReadStringItem(pos); break;
            case info::getEnv: p.RootDirectory = c.ReadStringItem(pos); break;
            case info::getEnvLock: p.LockDirectory = c.ReadStringItem(pos); break;
            case info::getEnvMsg: p.MessageDirectory = c.ReadStringItem(pos); break;
            default: throw Error(kUnexpectedOutput);
        }
    }
}

void ReadVersionAnswer(ServerPropertiesService& c) {
    ServerProperties& p = c.properties;
    std::size_t pos = 0;
    // Counts the three items asked for instead of looking for an end byte; their order does not
    // matter, as the tag picks the field.
    for (int item = 0; item < 3; ++item) {
        const std::uint8_t tag = byteAt(c, pos++);
        switch (tag) {
            case info::version: p.ManagerVersion = c.ReadIntegerItem(pos); break;
            case info::serverVersion: p.VersionText = c.ReadStringItem(pos); break;
            case info::implementation: p.ImplementationText = c.ReadStringItem(pos); break;
            default: throw Error(kUnexpectedOutput);
        }
    }
}

void FetchServerProperties(ServerPropertiesService& c) {
    if (c.Options & ServerPropertiesService::ConfigParameters) {
        const char items[] = {info::getConfig, info::getEnv, info::getEnvLock, info::getEnvMsg, info::userDbPath};
        // The array has no terminating zero, so its size must be passed.
        c.Query(std::string(items, sizeof items));
        ReadConfigurationAnswer(c);
    }
    // Sent only after the configuration answer has been read, because this query overwrites the
    // same buffer. Properties of a group that is not selected keep their earlier values.
    if (c.Options & ServerPropertiesService::Version) {
        const char items[] = {info::version, info::serverVersion, info::implementation};
        c.Query(std::string(items, sizeof items));
        ReadVersionAnswer(c);
    }
}

std::string BackupStamp(RegionalClock& clock, const LocalTime& t) {
    // The text follows the clock's regional format, so only the separators replaced below are
    // changed: "09:05:07" becomes "09_05_07", while dots stay.
    std::string stamp = clock.shortDate(t);
    if (t.hour != 0 || t.minute != 0 || t.second != 0) {
        stamp += ' ';
        stamp += clock.longTime(t);
    }
    // Path separators from the date would name directories that do not exist.
    for (char& ch : stamp)
        if (ch == ':' || ch == '/' || ch == '\\') ch = '_';
    return stamp;
}

}  // namespace dbtool::maintenance
