#pragma once
// The four service connections of the main window and the requests they send.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/ServiceConnection.h"
#include "platform/Regional.h"

namespace dbtool::maintenance {

// Backup: one database into the listed backup files.
class BackupService : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    using ServiceConnection::StartAction;

    std::string DatabaseName;
    std::vector<std::string> BackupFile;
    std::uint32_t Options = 0;
    bool Verbose = false;
    int BlockingFactor = 0;

    void BuildRequest();
    void StartAction() {
        StartAction([this] { BuildRequest(); });
    }
};

// Restore: the listed backup files into the listed database files.
class RestoreService : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    using ServiceConnection::StartAction;

    std::vector<std::string> BackupFile;
    std::vector<std::string> DatabaseName;
    std::uint32_t Options = 0;
    bool Verbose = false;
    int PageSize = 4096;
    int PageBuffers = 0;

    void BuildRequest();
    void StartAction() {
        StartAction([this] { BuildRequest(); });
    }
};

// Database statistics; the option word selects what the server reports.
class StatisticalService : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    using ServiceConnection::StartAction;

    std::string DatabaseName;
    std::uint32_t Options = spb::stsTable;
    std::string TableNames;  // sent with the table option; empty: not sent

    void BuildRequest();
    void StartAction() {
        StartAction([this] { BuildRequest(); });
    }
};

struct ServerProperties {
    std::string VersionText;
    std::string ImplementationText;
    std::int32_t ManagerVersion = 0;
    std::string RootDirectory;
    std::string LockDirectory;
    std::string MessageDirectory;
    std::string SecurityDatabase;
    std::vector<std::pair<std::uint8_t, std::int32_t>> ConfigEntries;
};

// Queries the server's own facts.
class ServerPropertiesService : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;

    static constexpr unsigned ConfigParameters = 1;
    static constexpr unsigned Version = 2;
    unsigned Options = ConfigParameters | Version;
    ServerProperties properties;
};

// Configuration group first (read by rule P1), then the version group (P2).
void FetchServerProperties(ServerPropertiesService& connection);
// The answer readers, on the connection's output buffer.
void ReadConfigurationAnswer(ServerPropertiesService& connection);
void ReadVersionAnswer(ServerPropertiesService& connection);

// The backup's file name stem: short date, blank, long time; ":" "/" and "\"
// become "_". The date alone in the first second after midnight.
std::string BackupStamp(RegionalClock& clock, const LocalTime& t);

}  // namespace dbtool::maintenance
