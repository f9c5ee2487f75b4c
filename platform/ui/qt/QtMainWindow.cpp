#include "platform/ui/qt/QtMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>

#include "platform/ui/Operation.h"
#include "platform/ui/qt/QtOperationWait.h"

namespace dbtool::ui {

void MainWindow::closeEvent(QCloseEvent* e) {
    // Even an approved close waits for the operation: the work must not be cut short.
    if (Operation::running()) {
        form_.closeQuery(reason());  // held; asked for again after the operation
        e->ignore();
        return;
    }
    // The session ends whatever the check says: it is never vetoed.
    if (closeApproved_ || form_.closeQuery(reason()) || sessionEnding_) {
        closeApproved_ = true;
        e->accept();
        QCoreApplication::quit();
    } else {
        e->ignore();
    }
}

void MainWindow::commitData() {
    sessionEnding_ = true;
    if (Operation::running()) {
        // The session manager waits for our answer, so the session waits for
        // the operation; the held close runs the check as soon as it is over.
        form_.closeQuery(CloseReason::SessionEnd);
        wait_.waitForEnd();
        return;
    }
    // The window closes when the session manager ends the application.
    if (!closeApproved_) {
        form_.closeQuery(CloseReason::SessionEnd);
        closeApproved_ = true;
    }
}

void MainWindow::endSession() {
    if (closeApproved_) return;
    sessionEnding_ = true;
    // Nothing may wait for a person: open boxes and dialogs go, as cancelled.
    for (int i = 0; i < 16; ++i) {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) break;
        d->reject();
    }
    // After the loops of those boxes have returned.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void MainWindow::closeAfterOperation(bool sessionEnd) {
    if (sessionEnd) sessionEnding_ = true;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

}  // namespace dbtool::ui
