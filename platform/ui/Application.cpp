/*
 * Passes boxes, sounds, waiting and the cursor on to the backend installed in the one global
 * Application. The backend is only pointed to, so it must be installed before the first call here
 * and outlive the last. Without one, each of these calls throws.
 */
#include "platform/ui/Application.h"

#include <stdexcept>

namespace dbtool::ui {

TApplication Application;

UiBackend& TApplication::backend() const {
    if (!backend_) throw std::logic_error("no user-interface backend installed");
    return *backend_;
}

// "Done" gains a stop, "Done!" does not, but "Done?" becomes "Done?.". The cast makes bytes from
// 0x80 up, as in UTF-8 Cyrillic, count as above ".".
std::string withFinalStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::showException(const std::string& message) {
    backend().messageBox(title_, withFinalStop(message), BoxKind::Error);
}

void TApplication::handleException(const std::exception& e) { showException(e.what()); }

void ShowNotice(const std::string& text) {
    auto& b = Application.backend();
    b.messageBeep(MB_ICONWARNING);
    b.messageBox("Information", text, BoxKind::Information);
}

void ShowErrorDialog(const std::string& text) { Application.backend().messageBox("Error", text, BoxKind::Error); }

void DelayWithMessages(std::uint32_t ms) {
    auto& b = Application.backend();
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    const std::uint32_t start = b.tickCount();
    while (static_cast<std::uint32_t>(b.tickCount() - start) < ms) b.processMessages();
}

void SetScreenCursor(int cursor) { Application.backend().setCursor(cursor); }

}  // namespace dbtool::ui
