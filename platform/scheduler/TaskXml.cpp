#include "platform/scheduler/TaskXml.h"

namespace dbtool::scheduler::taskxml {

void checkToolPath(const std::string& p) {
    const char d = static_cast<char>(p.empty() ? 0 : p[0] | 0x20);
    const bool drive = p.size() > 3 && d >= 'a' && d <= 'z' && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    const bool unc = p.size() > 2 && p[0] == '\\' && p[1] == '\\';
    if (!drive && !unc) throw SchedulerError("The tool's path is not an absolute path: \"" + p + "\"");
    for (char ch : p) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || ch == '"')
            throw SchedulerError("The tool's path holds a character no file name has: \"" + p + "\"");
        // The Task Scheduler expands %NAME% in an action's path, and nothing escapes it.
        if (ch == '%')
            throw SchedulerError("The Task Scheduler would read \"%\" in the tool's path as a variable: \"" + p +
                                 "\"; install the tool in a folder without \"%\"");
    }
}

std::string xmlText(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string taskXml(const std::string& date, DailyTime at, const std::string& exe, const std::string& account) {
    checkToolPath(exe);
    const std::string folder = exe.substr(0, exe.find_last_of("\\/"));
    // The account's logon type comes with the registration call. Local time
    // without a zone: the trigger follows the computer's clock.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n"
           "    <Author>" + std::string(kAuthor) + "</Author>\n"
           "    <Description>Daily backup of the Firebird database (dbtool schedule daily)</Description>\n"
           "  </RegistrationInfo>\n"
           "  <Triggers>\n"
           "    <CalendarTrigger>\n"
           "      <StartBoundary>" + xmlText(date) + "T" + formatDailyTime(at) + ":00</StartBoundary>\n"
           "      <Enabled>true</Enabled>\n"
           "      <ScheduleByDay>\n"
           "        <DaysInterval>1</DaysInterval>\n"
           "      </ScheduleByDay>\n"
           "    </CalendarTrigger>\n"
           "  </Triggers>\n"
           "  <Principals>\n"
           "    <Principal id=\"Author\">\n"
           "      <UserId>" + xmlText(account) + "</UserId>\n"
           // The backup needs no administrator: never the elevated token.
           "      <RunLevel>LeastPrivilege</RunLevel>\n"
           "    </Principal>\n"
           "  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           // A run missed while the computer was off starts when it is on again.
           "    <StartWhenAvailable>true</StartWhenAvailable>\n"
           "    <Enabled>true</Enabled>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Author\">\n"
           "    <Exec>\n"
           // Quoted: a path with blanks is one program, not a program and arguments.
           "      <Command>&quot;" + xmlText(exe) + "&quot;</Command>\n"
           "      <Arguments>backup</Arguments>\n"
           "      <WorkingDirectory>" + xmlText(folder) + "</WorkingDirectory>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

}  // namespace dbtool::scheduler::taskxml
