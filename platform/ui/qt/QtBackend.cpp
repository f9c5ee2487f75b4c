#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

#include "platform/ui/Components.h"
#include "platform/ui/Operation.h"

// The pictures live in a static library: register them before first use.
static void registerPictures() { Q_INIT_RESOURCE(pictures); }

namespace dbtool::ui {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

QColor qcolor(const Color& c, const QPalette& pal) {
    switch (c.system) {
        case Color::System::BtnFace: return pal.color(QPalette::Button);
        case Color::System::WindowText: return pal.color(QPalette::WindowText);
        case Color::System::Window: return pal.color(QPalette::Base);
        case Color::System::None: break;
    }
    return QColor(c.r, c.g, c.b);
}

QFont qfont(const Font& f) {
    QFont font(q(f.name));
    font.setPixelSize(f.height);
    return font;
}

QPixmap picture(const std::string& name) {
    QPixmap p(q(":/pictures/" + name + ".png"));
    if (p.isNull()) p.load(q(":/pictures/" + name + ".jpg"));
    return p;
}

// Paints bands from the start colour at the top and bottom edges to the end
// colour at the horizontal centre line, one pixel per band.
class GradientWidget : public QWidget {
public:
    GradientWidget(const GradientDesign& g, QWidget* parent) : QWidget(parent), g_(g) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int h = height();
        const double half = h / 2.0;
        for (int y = 0; y < h; ++y) {
            double t = half > 0 ? 1.0 - std::abs((y + 0.5) - half) / half : 1.0;
            auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
            p.setPen(QColor(mix(g_.start.r, g_.end.r), mix(g_.start.g, g_.end.g), mix(g_.start.b, g_.end.b)));
            p.drawLine(0, y, width(), y);
        }
    }

private:
    GradientDesign g_;
};

// A single-line field with a browse button at its right end; Alt+Down browses too.
class PathField : public QFrame {
public:
    PathField(TCustomEdit& edit, QWidget* parent, bool directory) : QFrame(parent), edit_(edit) {
        auto* lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        line = new QLineEdit(this);
        line->setObjectName(q(edit.name()));
        line->setText(q(edit.text()));
        line->installEventFilter(this);
        button = new QToolButton(this);
        button->setObjectName(q(edit.name() + ".browse"));
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(style()->standardIcon(directory ? QStyle::SP_DirOpenIcon : QStyle::SP_FileDialogStart));
        button->setFixedWidth(21);
        lay->addWidget(line);
        lay->addWidget(button);
        setFocusProxy(line);
        QObject::connect(line, &QLineEdit::textEdited, [this](const QString& t) { edit_.textEdited(u(t)); });
        QObject::connect(button, &QToolButton::clicked, [this] { edit_.browse(); });
    }
    QLineEdit* line;
    QToolButton* button;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == line && e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier)) {
                edit_.browse();
                return true;
            }
        }
        return QFrame::eventFilter(o, e);
    }

private:
    TCustomEdit& edit_;
};

// Lines added while a handler runs are gathered and inserted in one go when the
// event loop runs again: the window cannot repaint before then anyway, and one
// insertion of many lines costs far less than many insertions of one.
class Memo : public QPlainTextEdit {
public:
    Memo(TMemo& memo, QWidget* parent) : QPlainTextEdit(parent), memo_(memo) {
        QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
            if (programmatic_) return;
            std::vector<std::string> lines;
            for (const auto& l : toPlainText().split(QChar('\n'))) lines.push_back(u(l));
            if (lines.size() == 1 && lines[0].empty()) lines.clear();
            memo_.lines().replaceFromUser(std::move(lines));
        });
    }
    void append(const std::string& line) {
        pending_.push_back(q(line));
        if (pending_.size() == 1) QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
    }
    void clearAll() {
        pending_.clear();
        programmatic_ = true;
        clear();
        programmatic_ = false;
    }
    void flush() {
        if (pending_.isEmpty()) return;
        programmatic_ = true;
        appendPlainText(pending_.join(QChar('\n')));
        programmatic_ = false;
        pending_.clear();
    }

protected:
    void showEvent(QShowEvent* e) override {
        flush();
        QPlainTextEdit::showEvent(e);
    }

private:
    TMemo& memo_;
    QStringList pending_;
    bool programmatic_ = false;
};

class StatusBar : public QFrame {
public:
    StatusBar(TStatusBar& bar, QWidget* parent) : QFrame(parent) {
        auto* lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 2, 0, 0);
        lay->setSpacing(2);
        for (int i = 0; i < bar.panelCount(); ++i) {
            auto* l = new QLabel(q(bar.panel(i).text()), this);
            l->setObjectName(q(bar.name() + "." + std::to_string(i)));
            l->setFrameShape(QFrame::Panel);
            l->setFrameShadow(QFrame::Sunken);
            l->setFixedWidth(bar.panel(i).width() - 2);
            l->setContentsMargins(2, 0, 2, 0);
            lay->addWidget(l);
            panels.push_back(l);
        }
        lay->addStretch(1);
    }
    std::vector<QLabel*> panels;
};

class View : public ControlView {
public:
    View(TControl& c, QWidget* w) : control(c), widget(w) {}
    void textChanged() override {
        if (auto* f = dynamic_cast<PathField*>(widget)) {
            auto& e = static_cast<TCustomEdit&>(control);
            if (u(f->line->text()) != e.text()) f->line->setText(q(e.text()));
        }
    }
    void lineAdded(const std::string& line) override { static_cast<Memo*>(widget)->append(line); }
    void linesCleared() override { static_cast<Memo*>(widget)->clearAll(); }
    void panelChanged(int i) override {
        auto& bar = static_cast<TStatusBar&>(control);
        static_cast<StatusBar*>(widget)->panels.at(static_cast<std::size_t>(i))->setText(q(bar.panel(i).text()));
    }
    void activePageChanged() override {
        auto& pc = static_cast<TPageControl&>(control);
        static_cast<QTabWidget*>(widget)->setCurrentIndex(pc.activePageIndex());
    }
    TControl& control;
    QWidget* widget;
};

// Drops the user's input to the main window while an operation runs, so that
// nothing done meanwhile is carried out afterwards. Boxes are other windows.
class InputGate : public QObject {
public:
    explicit InputGate(QWidget* window) : window_(window) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::Drop: return ours(o);
            default: return false;
        }
    }

private:
    bool ours(QObject* o) const {
        if (auto* w = qobject_cast<QWidget*>(o)) return w->window() == window_;
        if (auto* win = qobject_cast<QWindow*>(o)) return win == window_->windowHandle();
        return false;
    }
    QWidget* window_;
};

class MainWindow : public QWidget {
public:
    explicit MainWindow(TForm& form) : form_(form) {}
    bool closeApproved = false;

protected:
    void closeEvent(QCloseEvent* e) override {
        if (closeApproved || form_.closeQuery()) {
            closeApproved = true;
            e->accept();
            QCoreApplication::quit();
        } else {
            e->ignore();
        }
    }

private:
    TForm& form_;
};

class QtBackend : public UiBackend {
public:
    QtBackend(int& argc, char** argv) : app_(argc, argv) {
        registerPictures();
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans", "Sans Serif"});
        app_.setQuitOnLastWindowClosed(false);
        clock_.start();
    }

    void messageBox(const std::string& caption, const std::string& text, BoxKind kind) override {
        QString body = q(text);
        body.replace("\r\n", "\n");
        QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information, q(caption), body,
                        QMessageBox::Ok);
        box.exec();
    }

    std::optional<std::string> selectDirectory(const std::string& initialDir) override {
        QFileDialog d(nullptr, "Select Directory", initialDir.empty() ? QDir::rootPath() : q(initialDir));
        d.setFileMode(QFileDialog::Directory);
        d.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
        return u(QDir::toNativeSeparators(d.selectedFiles().front()));
    }

    std::optional<std::string> openFileName(const OpenFileOptions& o) override {
        QFileDialog d(nullptr, q(o.title), q(o.initialDir));
        d.setFileMode(QFileDialog::ExistingFile);
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setNameFilter(q(o.filterName));
        if (!o.fileName.empty()) d.selectFile(q(o.fileName));
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
        return u(QDir::toNativeSeparators(d.selectedFiles().front()));
    }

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
        InputGate gate(window_.get());
        app_.installEventFilter(&gate);
        QEventLoop loop;
        auto drain = [&loop] {
            if (Operation::drain()) loop.quit();
        };
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, drain);
        timer.start(Operation::msUntilProbe() > 0 ? Operation::msUntilProbe() : 250);
        QObject waker;
        wakePending_ = false;
        wakeTarget_.store(&waker);
        drainNow_ = drain;
        if (!Operation::drain()) loop.exec();
        wakeTarget_.store(nullptr);
        // Input that reached the queue by now was made during the operation.
        QCoreApplication::processEvents();
        app_.removeEventFilter(&gate);
        drainNow_ = nullptr;
    }

    void wakeOperation() override {
        // Any thread: one queued drain at a time is enough.
        if (wakePending_.exchange(true)) return;
        QObject* target = wakeTarget_.load();
        if (!target) {
            wakePending_ = false;
            return;
        }
        QMetaObject::invokeMethod(
            target,
            [this] {
                wakePending_ = false;
                if (drainNow_) drainNow_();
            },
            Qt::QueuedConnection);
    }

    void postToWindowThread(std::function<void()> fn) override {
        QMetaObject::invokeMethod(&app_, std::move(fn), Qt::QueuedConnection);
    }

    void bringToFront() override {
        if (!window_) return;
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }

    void requestClose(bool) override {
        if (window_) QMetaObject::invokeMethod(window_.get(), [w = window_.get()] { w->close(); }, Qt::QueuedConnection);
    }

    void createWindow(TForm& form) override {
        const auto& d = form.formDesign();
        window_ = std::make_unique<MainWindow>(form);
        window_->setObjectName(q(d.name));
        window_->setWindowTitle(q(d.caption));
        window_->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        window_->setFixedSize(d.clientWidth, d.clientHeight);
        window_->setFont(qfont(d.font));
        window_->setWindowIcon(QIcon(picture(d.icon)));
        QApplication::setWindowIcon(QIcon(picture(d.icon)));

        std::map<std::string, QWidget*> containers{{d.name, window_.get()}};
        for (TControl* c : form.allControls()) {
            QWidget* parent = containers.at(c->design().parent);
            QWidget* w = build(*c, parent, containers);
            if (!w) continue;
            widgets_[c->name()] = w;
            auto view = std::make_unique<View>(*c, w);
            c->setView(view.get());
            views_.push_back(std::move(view));
        }
        applyTabOrder(form);
        if (auto* pc = dynamic_cast<TPageControl*>(form.control("PG")))
            static_cast<QTabWidget*>(widgets_.at("PG"))->setCurrentIndex(pc->activePageIndex());

        QObject::connect(&app_, &QGuiApplication::commitDataRequest, [this, &form](QSessionManager& m) {
            if (!window_->closeApproved && !form.closeQuery())
                m.cancel();
            else
                window_->closeApproved = true;
        });
    }

    void runMainWindow(TForm& form) override {
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window_->show();
        QRect frame = window_->frameGeometry();
        window_->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
        if (auto* first = firstTabStop(form)) first->setFocus();
        QApplication::exec();
    }

    void destroyWindow(TForm& form) override {
        if (window_) window_->hide();
        for (TControl* c : form.allControls()) c->setView(nullptr);
        views_.clear();
        widgets_.clear();
        window_.reset();
    }

private:
    QWidget* build(TControl& c, QWidget* parent, std::map<std::string, QWidget*>& containers) {
        const DesignRow& r = c.design();
        QWidget* w = nullptr;
        switch (r.kind) {
            case ControlKind::Label: {
                auto* l = new QLabel(q(r.text), parent);
                l->setWordWrap(r.wordWrap);
                l->setAlignment((r.alignment == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
                l->setAttribute(Qt::WA_TranslucentBackground, r.transparent);
                w = l;
                break;
            }
            case ControlKind::DirectoryEdit:
            case ControlKind::FilenameEdit:
                w = new PathField(static_cast<TCustomEdit&>(c), parent, r.kind == ControlKind::DirectoryEdit);
                break;
            case ControlKind::Button:
            case ControlKind::BitBtn: {
                auto* b = new QPushButton(q(r.text), parent);
                if (!r.picture.empty()) {
                    b->setIcon(QIcon(picture(r.picture)));
                    b->setIconSize(QSize(16, 16));
                }
                QObject::connect(b, &QPushButton::clicked, [&c] { c.click(); });
                w = b;
                break;
            }
            case ControlKind::GroupBox: {
                auto* g = new QGroupBox(q(r.text), parent);
                g->setFocusPolicy(Qt::NoFocus);
                containers[r.name] = g;
                w = g;
                break;
            }
            case ControlKind::PageControl: {
                auto* t = new QTabWidget(parent);
                QObject::connect(t, &QTabWidget::currentChanged,
                                 [&c](int i) { static_cast<TPageControl&>(c).pageSelected(i); });
                containers[r.name] = t;
                w = t;
                break;
            }
            case ControlKind::TabSheet: {
                auto* tabs = static_cast<QTabWidget*>(parent);
                auto* page = new QWidget();
                page->setObjectName(q(r.name));
                new QVBoxLayout(page);
                page->layout()->setContentsMargins(0, 0, 0, 0);
                QSignalBlocker block(tabs);
                tabs->addTab(page, q(r.text));
                containers[r.name] = page;
                return page;
            }
            case ControlKind::Memo: {
                auto* m = new Memo(static_cast<TMemo&>(c), parent);
                m->setLineWrapMode(r.wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
                if (r.scrollBars) {
                    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                }
                for (const auto& line : static_cast<TMemo&>(c).lines().all()) m->append(line);
                w = m;
                break;
            }
            case ControlKind::StatusBar: w = new StatusBar(static_cast<TStatusBar&>(c), parent); break;
            case ControlKind::Image: {
                auto* l = new QLabel(parent);
                l->setPixmap(picture(r.picture));
                l->setScaledContents(r.stretch);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                w = l;
                break;
            }
            case ControlKind::Gradient: w = new GradientWidget(*r.gradient, parent); break;
        }
        w->setObjectName(q(r.name));
        if (r.font) {
            w->setFont(qfont(*r.font));
            QPalette pal = w->palette();
            QColor fg = qcolor(r.font->color, pal);
            pal.setColor(QPalette::WindowText, fg);
            pal.setColor(QPalette::Text, fg);
            w->setPalette(pal);
        }
        if (r.tabOrder < 0 && r.kind != ControlKind::GroupBox) w->setFocusPolicy(Qt::NoFocus);
        if (r.align == Align::Client && parent->layout()) {
            parent->layout()->addWidget(w);
            // Later rows on the same page lie above the filling one.
            if (r.kind == ControlKind::Gradient) fillers_[parent] = w;
        } else if (r.align == Align::Client) {
            w->setGeometry(parent->rect());
        } else {
            if (auto it = fillers_.find(parent); it != fillers_.end() && r.kind != ControlKind::Gradient) {
                // Placed over the page's filling picture rather than beside it.
                w->setParent(it->second);
            }
            int width = r.width;
            // A one-line label sizes itself to its text, so no font cuts it short.
            if (r.kind == ControlKind::Label && !r.wordWrap) width = std::max(width, w->sizeHint().width());
            w->setGeometry(r.left, r.top, width, r.height);
        }
        w->show();
        return w;
    }

    // The design's tab order: by tab order within each container, depth first.
    void collectTabOrder(TWinControl& container, std::vector<QWidget*>& out) {
        std::vector<TControl*> stops;
        for (TControl* c : container.children())
            if (c->design().tabOrder >= 0) stops.push_back(c);
        std::stable_sort(stops.begin(), stops.end(),
                         [](TControl* a, TControl* b) { return a->design().tabOrder < b->design().tabOrder; });
        for (TControl* c : stops) {
            QWidget* w = widgets_.at(c->name());
            if (auto* f = dynamic_cast<PathField*>(w)) w = f->line;
            if (c->kind() != ControlKind::GroupBox) out.push_back(w);
            if (auto* wc = dynamic_cast<TWinControl*>(c)) {
                if (c->kind() == ControlKind::PageControl) {
                    for (auto* page : static_cast<TPageControl*>(c)->pages()) collectTabOrder(*page, out);
                } else {
                    collectTabOrder(*wc, out);
                }
            }
        }
    }

    void applyTabOrder(TForm& form) {
        std::vector<QWidget*> order;
        collectTabOrder(form, order);
        for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
        tabOrder_ = order;
    }

    QWidget* firstTabStop(TForm&) { return tabOrder_.empty() ? nullptr : tabOrder_.front(); }

    QApplication app_;
    QElapsedTimer clock_;
    std::unique_ptr<MainWindow> window_;
    std::map<std::string, QWidget*> widgets_;
    std::map<QWidget*, QWidget*> fillers_;
    std::vector<std::unique_ptr<View>> views_;
    std::vector<QWidget*> tabOrder_;
    std::atomic<QObject*> wakeTarget_{nullptr};
    std::atomic<bool> wakePending_{false};
    std::function<void()> drainNow_;
};

}  // namespace

std::unique_ptr<UiBackend> makeQtBackend(int& argc, char** argv) { return std::make_unique<QtBackend>(argc, argv); }

}  // namespace dbtool::ui
