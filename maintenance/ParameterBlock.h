#pragma once
// The byte layouts of the service manager's parameter blocks: the attach
// request (1-byte string lengths) and the start request (2-byte lengths).
#include <cstdint>
#include <string>

namespace dbtool::maintenance {

namespace spb {
inline constexpr std::uint8_t version = 2;          // isc_spb_version
inline constexpr std::uint8_t currentVersion = 2;   // isc_spb_current_version
inline constexpr std::uint8_t userName = 28;        // isc_spb_user_name
inline constexpr std::uint8_t password = 29;        // isc_spb_password
inline constexpr std::uint8_t config = 123;         // isc_spb_config
inline constexpr std::uint8_t connectTimeout = 57;  // isc_spb_connect_timeout, seconds
inline constexpr std::uint8_t bkpFile = 5;          // isc_spb_bkp_file
inline constexpr std::uint8_t bkpFactor = 6;        // isc_spb_bkp_factor
inline constexpr std::uint8_t resBuffers = 9;       // isc_spb_res_buffers
inline constexpr std::uint8_t resPageSize = 10;     // isc_spb_res_page_size
inline constexpr std::uint8_t commandLine = 105;    // isc_spb_command_line
inline constexpr std::uint8_t dbName = 106;         // isc_spb_dbname
inline constexpr std::uint8_t verbose = 107;        // isc_spb_verbose
inline constexpr std::uint8_t options = 108;        // isc_spb_options
inline constexpr std::uint32_t resReplace = 0x1000; // isc_spb_res_replace
inline constexpr std::uint32_t stsTable = 0x40;     // isc_spb_sts_table
inline constexpr std::uint32_t stsHdrPages = 0x04;  // isc_spb_sts_hdr_pages
}  // namespace spb

namespace action {
inline constexpr std::uint8_t backup = 1;   // isc_action_svc_backup
inline constexpr std::uint8_t restore = 2;  // isc_action_svc_restore
inline constexpr std::uint8_t dbStats = 11; // isc_action_svc_db_stats
}  // namespace action

namespace info {
inline constexpr std::uint8_t end = 1;              // isc_info_end
inline constexpr std::uint8_t truncated = 2;        // isc_info_truncated
inline constexpr std::uint8_t numAttachments = 5;   // isc_spb_num_att, in the attached-databases answer
inline constexpr std::uint8_t numDatabases = 6;     // isc_spb_num_db, likewise
inline constexpr std::uint8_t svrDbInfo = 50;       // isc_info_svc_svr_db_info
inline constexpr std::uint8_t getConfig = 53;       // isc_info_svc_get_config
inline constexpr std::uint8_t version = 54;         // isc_info_svc_version
inline constexpr std::uint8_t serverVersion = 55;   // isc_info_svc_server_version
inline constexpr std::uint8_t implementation = 56;  // isc_info_svc_implementation
inline constexpr std::uint8_t userDbPath = 58;      // isc_info_svc_user_dbpath
inline constexpr std::uint8_t getEnv = 59;          // isc_info_svc_get_env
inline constexpr std::uint8_t getEnvLock = 60;      // isc_info_svc_get_env_lock
inline constexpr std::uint8_t getEnvMsg = 61;       // isc_info_svc_get_env_msg
inline constexpr std::uint8_t line = 62;            // isc_info_svc_line
inline constexpr std::uint8_t toEof = 63;           // isc_info_svc_to_eof
inline constexpr std::uint8_t flagEnd = 127;        // isc_info_flag_end
}  // namespace info

// The attach request: version bytes, then string items with a 1-byte length.
class AttachRequest {
public:
    AttachRequest();
    // Refuses a value over 255 bytes; `what` names the item in the error,
    // never its value.
    void addString(std::uint8_t tag, const std::string& bytes, const std::string& what);
    // Tag, length 4, the 4-byte little-endian value.
    void addInteger(std::uint8_t tag, std::uint32_t value);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The start request of an action: the action byte, then its items.
class StartRequest {
public:
    void clear() { bytes_.clear(); }
    bool empty() const { return bytes_.empty(); }
    const std::string& bytes() const { return bytes_; }

    // Begins a new request with the action byte.
    void setAction(std::uint8_t code);
    // Tag, 2-byte little-endian length, bytes; an empty value is left out.
    // Refuses a value over 65535 bytes.
    void addString(std::uint8_t tag, const std::string& bytes);
    // Tag and the 4-byte little-endian value.
    void addInteger(std::uint8_t tag, std::uint32_t value);
    // The tag alone.
    void addFlag(std::uint8_t tag);

private:
    std::string bytes_;
};

}  // namespace dbtool::maintenance
