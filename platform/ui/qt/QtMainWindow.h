#pragma once
// The main window's close: the form's close check for the user's close, held
// while an operation runs, and the end of the session (the session manager,
// a termination signal), which never waits for a person.
#include <QWidget>

#include "platform/ui/Components.h"

namespace dbtool::ui {

class OperationWait;

class MainWindow : public QWidget {
public:
    MainWindow(TForm& form, OperationWait& wait) : form_(form), wait_(wait) {}

    // The session manager asks before the session ends (commitDataRequest);
    // it waits for the answer until this returns.
    void commitData();
    // A termination signal: the window closes as at a session end, after the
    // operation that runs, if any.
    void endSession();
    // A close held during an operation, asked for again once it has ended.
    void closeAfterOperation(bool sessionEnd);
    // From the first request of a session end on, boxes are not shown.
    bool sessionEnding() const { return sessionEnding_; }
    // The window system is gone: nothing can be shown any more.
    void loseDisplay() {
        sessionEnding_ = true;
        closeApproved_ = true;
    }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CloseReason reason() const { return sessionEnding_ ? CloseReason::SessionEnd : CloseReason::User; }

    TForm& form_;
    OperationWait& wait_;
    bool closeApproved_ = false;
    bool sessionEnding_ = false;
};

}  // namespace dbtool::ui
