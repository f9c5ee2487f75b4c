#pragma once
// One conversation with a Firebird service manager through the Services API:
// attach, start an action and read its output lines, or query information
// items, then detach.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/ParameterBlock.h"
#include "platform/Errors.h"
#include "platform/fbclient/ClientLibrary.h"

namespace dbtool::maintenance {

class ServiceConnection;

// A failed call of the client library, its message composed from the status vector.
class ServerError : public Error {
public:
    ServerError(const std::string& message, std::int32_t sqlCode, fb::Status errorCode,
                const ServiceConnection* connection, std::vector<fb::Status> codes = {}, std::string words = {})
        : Error(message),
          sqlCode_(sqlCode),
          errorCode_(errorCode),
          connection_(connection),
          codes_(std::move(codes)),
          words_(std::move(words)) {}
    std::int32_t sqlCode() const { return sqlCode_; }
    // The status vector's first error code.
    fb::Status errorCode() const { return errorCode_; }
    // Every error code of the status vector, the first one first.
    const std::vector<fb::Status>& codes() const { return codes_; }
    bool hasCode(fb::Status code) const;
    // The server's own words (the status texts) on one line.
    const std::string& words() const { return words_; }
    const ServiceConnection* connection() const { return connection_; }

private:
    std::int32_t sqlCode_;
    fb::Status errorCode_;
    const ServiceConnection* connection_;
    std::vector<fb::Status> codes_;
    std::string words_;
};

// The error codes of a status vector, in order (warnings excluded).
std::vector<fb::Status> statusCodes(const fb::Status* status);

// One line for a person: a server error's own words, or the error's text with
// its line breaks made blanks.
std::string reasonOf(const std::exception& e);

// The message of a failed call: name path, the SQL code's text, then each
// status text on a line of its own.
std::string composeServerMessage(const fb::EntryPoints& entry, const fb::Status* status,
                                 const std::string& namePath);
// The status texts alone, each ending in "." CR LF.
std::string composeStatusText(const fb::EntryPoints& entry, const fb::Status* status);

enum class Protocol { Local, Tcp };

inline constexpr std::size_t kOutputBufferSize = 32000;

inline constexpr const char* kNotAttached = "Cannot perform operation -- service is not attached";
inline constexpr const char* kAttached = "Cannot perform operation -- service is attached";
inline constexpr const char* kQueryParamsMissing = "Query Parameters missing or incorrect";
inline constexpr const char* kStartParamsMissing = "Start Parameters missing or incorrect";
inline constexpr const char* kUnexpectedOutput = "Unexpected Output buffer value";

class ServiceConnection {
public:
    using TextNotify = std::function<void(ServiceConnection& sender, const std::string& text)>;
    using RequestBuilder = std::function<void()>;

    ServiceConnection(std::string name, fb::ClientLibrary& library, std::string ownerName = "frmMain");
    virtual ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    const std::string& name() const { return name_; }
    // "frmMain.FIBBackup" and so on: heads the server errors.
    std::string namePath() const { return ownerName_ + "." + name_; }

    const std::string& ServerName() const { return serverName_; }
    void setServerName(const std::string& value);
    Protocol protocol() const { return protocol_; }
    // "service_mgr" locally, "<server>:service_mgr" over TCP.
    std::string serviceName() const;

    // Lines "user_name=..." and "password=...".
    const std::vector<std::string>& Params() const { return params_; }
    void setParams(std::vector<std::string> lines);
    // Client configuration sent with the attach request (isc_spb_config), e.g.
    // the providers to use; empty for none.
    const std::string& attachConfig() const { return attachConfig_; }
    void setAttachConfig(const std::string& value);

    bool attached() const { return handle_ != 0; }
    fb::Handle handle() const { return handle_; }
    int actionCode() const { return actionCode_; }
    bool AtEnd() const { return atEnd_; }
    // The output buffer; null before the first query.
    const char* outputBuffer() const { return output_.get(); }

    void Attach();
    // Runs `builder` (which calls setActionCode and fills startRequest()), starts
    // the action and, with an OnTextNotify handler, reads the whole output.
    void StartAction(const RequestBuilder& builder);
    std::string NextLine();
    // Reads as much of the running action's output as the output buffer holds
    // (isc_info_svc_to_eof): the bytes as the server sends them, lines ending
    // in LF. The empty text once the output has ended, which sets AtEnd.
    std::string NextBlock();
    void Query(const std::string& items);
    std::string ReadStringItem(std::size_t& pos) const;
    std::int32_t ReadIntegerItem(std::size_t& pos) const;
    void Detach();

    // For request builders.
    void setActionCode(int code);
    StartRequest& startRequest() { return startRequest_; }

    TextNotify OnTextNotify;

private:
    const fb::EntryPoints& library();
    [[noreturn]] void raiseServerError(const fb::EntryPoints& entry, const fb::Status* status);
    std::uint32_t vaxInteger(const char* p, short length) const;

    std::string name_, ownerName_;
    fb::ClientLibrary& library_;
    const fb::EntryPoints* entry_ = nullptr;
    std::string serverName_;
    Protocol protocol_ = Protocol::Local;
    std::vector<std::string> params_;
    std::string attachConfig_;
    fb::Handle handle_ = 0;
    int actionCode_ = 0;
    bool atEnd_ = false;
    StartRequest startRequest_;
    std::unique_ptr<char[]> output_;
};

// Splits the blocks that NextBlock reads into the lines NextLine would have
// read: a line ends where the server wrote LF, which the line query turns
// into one blank; a line ends at its first zero byte; a line split across two
// blocks is joined.
class OutputLines {
public:
    using Sink = std::function<void(const std::string& line)>;
    void add(const std::string& block, const Sink& sink);
    // The last line when the output did not end in LF.
    void finish(const Sink& sink);

private:
    std::string pending_;
};

}  // namespace dbtool::maintenance
