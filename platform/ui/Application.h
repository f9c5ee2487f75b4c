#pragma once
// The application object: title, the backend in use, the default error box.
#include <exception>
#include <string>

#include "platform/ui/Backend.h"

namespace dbtool::ui {

class TApplication {
public:
    const std::string& title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; }

    void setBackend(UiBackend* b) { backend_ = b; }
    UiBackend& backend() const;

    // The default error box: title as caption, error icon, the message with the
    // "." rule. The program goes on afterwards.
    void handleException(const std::exception& e);
    void showException(const std::string& message);

private:
    std::string title_;
    UiBackend* backend_ = nullptr;
};

extern TApplication Application;

// Appends "." when the message's last character lies above "." in code.
std::string withFinalStop(const std::string& message);

// Warning sound, then the "Information" box.
void ShowNotice(const std::string& text);
// The standard error dialog titled "Error".
void ShowErrorDialog(const std::string& text);
// Pumps messages until `ms` milliseconds of the tick count have passed.
void DelayWithMessages(std::uint32_t ms);
// The screen cursor.
void SetScreenCursor(int cursor);

}  // namespace dbtool::ui
