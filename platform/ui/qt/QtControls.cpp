/*
 * Draws the control kinds that need their own painting or wiring and carries changes both ways
 * between component and widget. What the user types goes from the Qt signal to the component; a
 * component's change comes back through View, which casts the widget to the type that buildRow
 * made for that kind. Both directions guard against echoes, by comparing texts or by a flag.
 */
#include "platform/ui/qt/QtControls.h"
#include "platform/ui/qt/QtOperationWait.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <cmath>

#include "platform/ui/qt/QtText.h"

namespace dbtool::ui {

void GradientWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int h = height();
    const double half = h / 2.0;
    for (int y = 0; y < h; ++y) {
        // Measured from the pixel's middle, so top and bottom mirror each other: for h = 4, t is
        // 0.25, 0.75, 0.75, 0.25.
        double t = half > 0 ? 1.0 - std::abs((y + 0.5) - half) / half : 1.0;
        // Adding 0.5 rounds to the nearest value: from 0 to 255 at t = 0.25 gives 64, not 63.
        auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
        p.setPen(QColor(mix(g_.start.r, g_.end.r), mix(g_.start.g, g_.end.g), mix(g_.start.b, g_.end.b)));
        p.drawLine(0, y, width(), y);
    }
}

PathField::PathField(TCustomEdit& edit, QWidget* parent, bool directory) : QFrame(parent), edit_(edit) {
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
    // textEdited fires for the user's typing only, so a setText from View::textChanged does not
    // come back to the component.
    QObject::connect(line, &QLineEdit::textEdited, [this](const QString& t) { edit_.textEdited(u(t)); });
    QObject::connect(button, &QToolButton::clicked, [this] { edit_.browse(); });
}

bool PathField::eventFilter(QObject* o, QEvent* e) {
    if (o == line && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier)) {
            edit_.browse();
            return true;
        }
    }
    return QFrame::eventFilter(o, e);
}

Memo::Memo(TMemo& memo, QWidget* parent) : QPlainTextEdit(parent), memo_(memo) {
    QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
        if (programmatic_) return;
        std::vector<std::string> lines;
        for (const auto& l : toPlainText().split(QChar('\n'))) lines.push_back(u(l));
        // An empty document still splits into one empty string; the component holds that as no
        // lines.
        if (lines.size() == 1 && lines[0].empty()) lines.clear();
        memo_.lines().replaceFromUser(std::move(lines));
    });
}

void Memo::append(const std::string& line) {
    pending_.push_back(q(line));
    // Only the first gathered line queues a flush; later ones join it. A flush that finds the list
    // already emptied does nothing.
    if (pending_.size() == 1) QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void Memo::clearAll() {
    // Lines still waiting were added before the clear, so they must not appear after it.
    pending_.clear();
    programmatic_ = true;
    clear();
    programmatic_ = false;
}

void Memo::flush() {
    if (pending_.isEmpty()) return;
    // Keeps the textChanged handler from writing the widget's text back over the component's
    // lines.
    programmatic_ = true;
    appendPlainText(pending_.join(QChar('\n')));
    programmatic_ = false;
    pending_.clear();
}

void Memo::showEvent(QShowEvent* e) {
    // Lines gathered before the window was shown are in place at the first paint.
    flush();
    QPlainTextEdit::showEvent(e);
}

StatusBar::StatusBar(TStatusBar& bar, QWidget* parent) : QFrame(parent) {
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

void View::textChanged() {
    if (auto* f = dynamic_cast<PathField*>(widget)) {
        auto& e = static_cast<TCustomEdit&>(control);
        // Equal text is left alone: setText would move the cursor to the end while the user types.
        if (u(f->line->text()) != e.text()) f->line->setText(q(e.text()));
    }
}

void View::lineAdded(const std::string& line) { static_cast<Memo*>(widget)->append(line); }

void View::linesCleared() { static_cast<Memo*>(widget)->clearAll(); }

void View::panelChanged(int i) {
    auto& bar = static_cast<TStatusBar&>(control);
    static_cast<StatusBar*>(widget)->panels.at(static_cast<std::size_t>(i))->setText(q(bar.panel(i).text()));
}

void View::enabledChanged() { showEnabled(widget, control.enabled()); }

void View::activePageChanged() {
    auto& pc = static_cast<TPageControl&>(control);
    // A changed index makes the tab widget emit currentChanged, which calls pageSelected on the
    // component.
    static_cast<QTabWidget*>(widget)->setCurrentIndex(pc.activePageIndex());
}

}  // namespace dbtool::ui
