/*
 * Puts together the Russian message that a later start returns when the first one stays silent.
 */
#include "platform/instance/SingleInstance.h"

namespace dbtool::instance {

std::string NoAnswerText(long pid, const std::string& program) {
    std::string who = "Окно программы уже открыто";
    // With pid 0 the whole bracket goes, and a given program with it.
    if (pid > 0) {
        who += " (процесс " + std::to_string(pid);
        if (!program.empty()) who += ", " + program;
        who += ")";
    }
    return who +
           ", но программа не отвечает. Второе окно не открывается: дождитесь ответа первого или завершите его "
           "процесс.";
}

}  // namespace dbtool::instance
