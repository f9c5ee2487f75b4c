/*
 * Decides whether a restore may go on, and throws RestoreRefused with a Memo1 line when main.gdb
 * is open or a leftover stays held. Two checks work on text alone: one judges the new database's
 * header, the other a line of the server's output. The others ask the server for its open
 * databases and then try the engine lock, since either can show a holder the other misses. An
 * answer is read from the connection's output buffer, so it has to be parsed before the next query
 * on that connection.
 */
#include "maintenance/SafeRestore.h"

#include <string_view>
#include <thread>

#include "maintenance/ServiceConnection.h"

namespace dbtool::maintenance {

namespace {

struct RefusalLine {
    RestoreRefusal reason;
    const char* text;
};

// What Memo1 says when a restore is given up, one line per reason.
constexpr RefusalLine kRefusalLines[] = {
    {RestoreRefusal::ServerFailed,
     "Восстановление отменено: сервер не выполнил восстановление, база данных не изменена."},
    {RestoreRefusal::BackupIncomplete,
     "Восстановление отменено: резервная копия неполная, база данных не изменена."},
    {RestoreRefusal::BackupDamaged,
     "Восстановление отменено: резервная копия повреждена, сервер пропустил часть данных (см. выше), база "
     "данных не изменена."},
    {RestoreRefusal::DatabaseInUse,
     "Восстановление отменено: база данных открыта другой программой, база данных не изменена."},
    {RestoreRefusal::LeftoverInUse,
     "Восстановление отменено: файл main.gdb.restoring от прошлого восстановления занят, база данных не "
     "изменена."},
    {RestoreRefusal::SwapFailed,
     "Восстановление отменено: не удалось заменить файл базы данных, база данных не изменена."},
    {RestoreRefusal::SwapUndoFailed,
     "Восстановление не завершено: не удалось ни заменить файл базы данных, ни вернуть прежний на место; "
     "файла main.gdb нет, где лежат оба файла, сказано выше."},
    {RestoreRefusal::RestoreRunning,
     "Восстановление отменено: идёт другое восстановление этой базы данных, база данных не изменена."},
    {RestoreRefusal::FilesUnsettled,
     "Восстановление отменено: файлы прерванного восстановления не удалось привести в порядок (см. выше), база "
     "данных не изменена."},
};

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text of blanks only ends here; below, both positions are known to exist.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// What the server's restore writes, without the verbose switch, when it steps
// over damaged data and carries on to a "successful" end, e.g.
// "gbak:adjusting an invalid decompression length from 6 to 3",
// "gbak:do not recognize table attribute 0 -- continuing": the number of the
// message in gbak's facility (12) and a fixed part of its text. A busy server
// sometimes cannot read its message file and writes only the number:
// "can't format message 12:80 -- message system code -6".
struct LossMessage {
    int number;
    std::string_view text;
};
constexpr LossMessage kLossMessages[] = {
    {34, "decompression length error"},
    {43, "do not recognize record type"},
    {47, "record could not be restored"},
    {80, "-- continuing"},  // do not recognize <kind> attribute <n> -- continuing
    {81, "error accessing BLOB column"},
    {106, "records ignored"},
    {202, "invalid decompression length"},
    {203, "bytes after reading a bad attribute"},
    {205, "bytes looking for next valid attribute"},
    {256, "ERROR:"},
};
// Ends with the facility's colon, so the message number starts right after it and messages of
// other facilities do not match.
constexpr std::string_view kUnformatted = "can't format message 12:";

bool isLossNumber(int number) {
    for (const auto& m : kLossMessages)
        if (m.number == number) return true;
    return false;
}

}  // namespace

const char* refusalText(RestoreRefusal reason) {
    for (const auto& line : kRefusalLines)
        if (line.reason == reason) return line.text;
    // A reason without a row gets the first row's text, so the ServerFailed row has to stay first.
    return kRefusalLines[0].text;
}

bool HeaderShowsFinishedRestore(const std::vector<std::string>& headerLines) {
    constexpr std::string_view kAttributes = "Attributes";
    for (const std::string& raw : headerLines) {
        const std::string_view line = trimmed(raw);
        // substr stops at the end of a short line, which then simply compares unequal.
        if (line.substr(0, kAttributes.size()) != kAttributes) continue;
        // "single-user maintenance", "multi-user maintenance", "full shutdown".
        const std::string_view value = line.substr(kAttributes.size());
        // The first Attributes line decides and later ones are not read: "Attributes force write"
        // gives true, "Attributes force write, full shutdown" false.
        return value.find("maintenance") == std::string_view::npos &&
               value.find("shutdown") == std::string_view::npos;
    }
    return false;
}

bool RestoreLineReportsLostData(const std::string& line) {
    for (const auto& m : kLossMessages)
        if (line.find(m.text) != std::string::npos) return true;
    // One line may hold several unformatted messages, so the search goes on after a number that
    // reports no loss.
    for (auto at = line.find(kUnformatted); at != std::string::npos; at = line.find(kUnformatted, at + 1)) {
        int number = 0;
        std::size_t i = at + kUnformatted.size(), digits = 0;
        // Six digits at most keep the number within an int. For "12:80 --" it becomes 8, then 80,
        // and stops at the blank.
        for (; i < line.size() && digits < 6 && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
            number = number * 10 + (line[i] - '0');
        // A digit still following means the number was cut at six, and its beginning must not pass
        // for a listed one.
        if (digits > 0 && (i == line.size() || line[i] < '0' || line[i] > '9') && isLossNumber(number)) return true;
    }
    return false;
}

std::vector<std::string> ReadAttachedDatabases(const ServiceConnection& c) {
    const char* b = c.outputBuffer();
    // Each tag is checked against the buffer's size, so an answer without an end flag gives an
    // error. The unsigned cast keeps bytes above 127 from turning negative.
    auto byteAt = [&](std::size_t pos) {
        if (!b || pos >= kOutputBufferSize) throw Error(kUnexpectedOutput);
        return static_cast<std::uint8_t>(b[pos]);
    };
    if (byteAt(0) != info::svrDbInfo) throw Error(kUnexpectedOutput);
    std::vector<std::string> databases;
    std::size_t pos = 1;
    for (;;) {
        // This steps over the tag only; the loop relies on the Read calls below to move pos past
        // the item's data.
        const std::uint8_t tag = byteAt(pos++);
        switch (tag) {
            case info::flagEnd: return databases;
            case info::numAttachments:
            case info::numDatabases: c.ReadIntegerItem(pos); break;
            case spb::dbName: databases.push_back(c.ReadStringItem(pos)); break;
            // The length of an unknown item is not known, so nothing after it could be read
            // correctly.
            default: throw Error(kUnexpectedOutput);
        }
    }
}

std::vector<std::string> QueryAttachedDatabases(ServiceConnection& c) {
    c.Query(std::string(1, static_cast<char>(info::svrDbInfo)));
    return ReadAttachedDatabases(c);
}

void RefuseWhenListed(const std::vector<std::string>& attached, const RestoreFiles& files) {
    for (const std::string& path : attached)
        if (fs::samePath(path, files.database)) throw RestoreRefused(RestoreRefusal::DatabaseInUse);
}

// The lock stays in the caller's `hold`, which has to live until the swap is done.
void RefuseWhenInUse(ServiceConnection& c, const RestoreFiles& files, fs::EngineLock& hold) {
    RefuseWhenListed(QueryAttachedDatabases(c), files);
    if (!hold.take(files.database)) throw RestoreRefused(RestoreRefusal::DatabaseInUse);
}

void ClearLeftover(ServiceConnection& c, const RestoreFiles& files, std::chrono::milliseconds bound,
                   const std::function<void()>& waiting) {
    // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
    const auto until = std::chrono::steady_clock::now() + bound;
    for (bool said = false;;) {
        const std::vector<std::string> attached = QueryAttachedDatabases(c);
        // Repeated on every pass: main.gdb opened during the wait ends it at once.
        RefuseWhenListed(attached, files);
        bool held = false;
        for (const std::string& path : attached) held |= fs::samePath(path, files.restoring);
        if (!held) {
            // The probe lives only in this block and is gone before the file is removed.
            fs::EngineLock probe;
            held = !probe.take(files.restoring);
        }
        // A missing file counts as cleared; one that cannot be removed is treated as still held
        // and tried again.
        if (!held && (!fs::exists(files.restoring) || fs::removeOnce(files.restoring))) break;
        // Tested after an attempt, so even a bound of zero makes one full try.
        if (std::chrono::steady_clock::now() >= until) throw RestoreRefused(RestoreRefusal::LeftoverInUse);
        if (!said && waiting) waiting();
        said = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Only a test, for an engine the server's list does not show: this lock ends with the
    // function, and RefuseWhenInUse takes its own before the swap.
    fs::EngineLock hold;
    if (!hold.take(files.database)) throw RestoreRefused(RestoreRefusal::DatabaseInUse);
}

}  // namespace dbtool::maintenance
