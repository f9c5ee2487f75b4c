#include "platform/ui/qt/QtBackend.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSessionManager>
#include <QTabWidget>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/ui/Components.h"
#include "platform/ui/Operation.h"
#include "platform/ui/qt/QtDialogs.h"
#include "platform/ui/qt/QtFormWidgets.h"
#include "platform/ui/qt/QtMainWindow.h"
#include "platform/ui/qt/QtOperationWait.h"
#include "platform/ui/qt/QtSignals.h"
#include "platform/ui/qt/QtText.h"

// The pictures live in a static library: register them before first use.
static void registerPictures() { Q_INIT_RESOURCE(pictures); }

namespace dbtool::ui {

namespace {

// Another client destroyed the main window's X window (`xdotool
// windowclose`, a window manager's kill of the window): nothing is left to
// close, so the program ends as at a session end instead of living on
// without a window while it holds the one-window claim.
class WindowLoss : public QAbstractNativeEventFilter {
public:
    explicit WindowLoss(std::function<void(unsigned long)> lost) : lost_(std::move(lost)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
            lost_(static_cast<const xcb_destroy_notify_event_t*>(message)->window);
        return false;
    }

private:
    std::function<void(unsigned long)> lost_;
};

class QtBackend : public UiBackend {
public:
    QtBackend(int& argc, char** argv) : app_(argc, argv), wait_([this] { termination_.reassert(); }) {
        registerPictures();
        // The standard boxes' and dialogs' own words in the system's language
        // (Debian: qt6-translations-l10n); without the file they stay English.
        if (qtWords_.load(QLocale::system(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&qtWords_);
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans", "Sans Serif"});
        app_.setQuitOnLastWindowClosed(false);
        clock_.start();
        termination_.watch([this](int) { terminate(); });
        app_.installNativeEventFilter(&windowLoss_);
    }

    ~QtBackend() override {
        app_.removeNativeEventFilter(&windowLoss_);
        // Nothing of the window may outlive the application object.
        window_.reset();
        termination_.watch({});
    }

    void messageBox(const std::string& caption, const std::string& text, BoxKind kind) override {
        if (window_ && window_->sessionEnding()) {
            // Nobody is there to close a box: the text goes to the log of the session.
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            return;
        }
        showBox(caption, text, kind);
    }

    std::optional<std::string> selectDirectory(const std::string& initialDir) override {
        return chooseDirectory(initialDir);
    }

    std::optional<std::string> openFileName(const OpenFileOptions& o) override { return chooseFile(o); }

    void messageBeep(unsigned) override { QApplication::beep(); }

    void setCursor(int cursor) override {
        if (cursor == crDefault) {
            while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        } else if (!QGuiApplication::overrideCursor()) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }

    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(clock_.elapsed()); }

    void processMessages() override { QCoreApplication::processEvents(); }

    void waitForOperation() override {
        if (!displayLost_) {
            wait_.wait(window_.get());
            return;
        }
        // Without a display Qt must not look at its connection again (it would
        // exit at once): the work's calls are run here until it has ended.
        while (!Operation::drain()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void wakeOperation() override { wait_.wake(); }

    void postToWindowThread(std::function<void()> fn) override {
        QMetaObject::invokeMethod(&app_, std::move(fn), Qt::QueuedConnection);
    }

    void bringToFront() override {
        if (!window_) return;
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }

    void requestClose(bool sessionEnd) override {
        if (window_) window_->closeAfterOperation(sessionEnd);
    }

    void createWindow(TForm& form) override {
        const auto& d = form.formDesign();
        window_ = std::make_unique<MainWindow>(form, wait_);
        window_->setObjectName(q(d.name));
        window_->setWindowTitle(q(d.caption));
        window_->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        window_->setFixedSize(d.clientWidth, d.clientHeight);
        window_->setFont(qfont(d.font));
        window_->setWindowIcon(QIcon(picture(d.icon)));
        QApplication::setWindowIcon(QIcon(picture(d.icon)));

        widgets_.build(form, window_.get());
        if (auto* pc = dynamic_cast<TPageControl*>(form.control("PG")))
            static_cast<QTabWidget*>(widgets_.widget("PG"))->setCurrentIndex(pc->activePageIndex());

        QObject::connect(
            &app_, &QGuiApplication::commitDataRequest, window_.get(),
            [w = window_.get()](QSessionManager&) { w->commitData(); }, Qt::DirectConnection);
    }

    void runMainWindow(TForm& form) override {
        running_ = &form;
        runningBackend() = this;
        // Qt says so in a warning just before its exit(1): the earliest moment,
        // while the client library's own exit handlers have not yet cut the
        // server's work short. The exit handler is for any other way out.
        previousHandler() = qInstallMessageHandler(&QtBackend::message);
        static const bool registered = std::atexit(&QtBackend::exitAtExit) == 0;
        (void)registered;
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window_->show();
        shownWindow_ = window_->winId();
        QRect frame = window_->frameGeometry();
        window_->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
        if (auto* first = widgets_.firstTabStop()) first->setFocus();
        // A termination signal that came while the window was being made.
        if (terminationPending_) window_->endSession();
        QApplication::exec();
        runningBackend() = nullptr;
        running_ = nullptr;
        qInstallMessageHandler(previousHandler());
    }

    void destroyWindow(TForm& form) override {
        shownWindow_ = 0;
        if (window_) window_->hide();
        widgets_.release(form);
        window_.reset();
    }

private:
    static QtBackend*& runningBackend() {
        static QtBackend* b = nullptr;
        return b;
    }

    static QtMessageHandler& previousHandler() {
        static QtMessageHandler h = nullptr;
        return h;
    }
    // Qt ends the process with exit(1) when the connection to the X server
    // breaks (the server died, `xdotool windowkill`), from inside the message
    // loop. What a session end does is done before: the running
    // operation's calls are run until it has ended, then the close check as
    // for a session end (the POS service started again) and the destruction
    // handler (the fields saved).
    static void message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (QtMessageHandler h = previousHandler())
            h(type, context, text);
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) &&
            exitWithoutReturn()) {
            // Qt's own exit would come next: the same status, without the exit
            // handlers and destructors of parts whose loops never returned.
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }

    static void exitAtExit() { exitWithoutReturn(); }

    // True when it did the session end's work.
    static bool exitWithoutReturn() {
        QtBackend* b = runningBackend();
        if (!b || !b->running_) return false;
        runningBackend() = nullptr;
        std::fprintf(stderr, "The connection to the window system broke: the program ends as at a session end.\n");
        b->displayLost_ = true;
        if (b->window_) b->window_->loseDisplay();
        TForm& form = *b->running_;
        b->running_ = nullptr;
        for (auto step : {+[](TForm&) { Operation::finish(); },  // the running operation, if any, to its end
                          +[](TForm& f) { f.closeQuery(CloseReason::SessionEnd); },
                          +[](TForm& f) { f.doDestroy(); }}) {
            try {
                step(form);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
        }
        return true;
    }

    void windowDestroyed(unsigned long id) {
        if (!window_ || id == 0 || id != shownWindow_ || id != window_->winId()) return;
        shownWindow_ = 0;
        std::fprintf(stderr, "The window was destroyed from outside: the program ends as at a session end.\n");
        window_->endSession();
    }

    // SIGTERM, SIGINT, SIGHUP: the tool ends as at a session end, at any time.
    void terminate() {
        if (window_ && window_->isVisible())
            window_->endSession();
        else
            terminationPending_ = true;
    }

    // Blocks the signals before QApplication starts any thread.
    TerminationSignals termination_;
    QApplication app_;
    QTranslator qtWords_;
    QElapsedTimer clock_;
    OperationWait wait_;
    std::unique_ptr<MainWindow> window_;
    FormWidgets widgets_;
    bool terminationPending_ = false;
    unsigned long shownWindow_ = 0;  // the X window of the main window while it is up
    TForm* running_ = nullptr;       // the form whose message loop runs
    bool displayLost_ = false;       // the X connection broke: no Qt event processing any more
    WindowLoss windowLoss_{[this](unsigned long id) { windowDestroyed(id); }};
};

}  // namespace

std::unique_ptr<UiBackend> makeQtBackend(int& argc, char** argv) { return std::make_unique<QtBackend>(argc, argv); }

}  // namespace dbtool::ui
