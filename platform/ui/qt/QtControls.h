#pragma once
// The widgets of the control kinds that Qt has no ready widget for, and the
// view through which a component's changes reach its widget.
#include <QFrame>
#include <QPlainTextEdit>
#include <QStringList>
#include <vector>

#include "platform/ui/Components.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace dbtool::ui {

// Paints bands from the start colour at the top and bottom edges to the end
// colour at the horizontal centre line, one pixel per band.
class GradientWidget : public QWidget {
public:
    GradientWidget(const GradientDesign& g, QWidget* parent) : QWidget(parent), g_(g) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GradientDesign g_;
};

// A single-line field with a browse button at its right end; Alt+Down browses too.
class PathField : public QFrame {
public:
    PathField(TCustomEdit& edit, QWidget* parent, bool directory);
    QLineEdit* line;
    QToolButton* button;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    TCustomEdit& edit_;
};

// Lines added while a handler runs (or between two turns of an operation's
// wait) are gathered and inserted in one go when the event loop runs again:
// one insertion of many lines costs far less than many insertions of one.
class Memo : public QPlainTextEdit {
public:
    Memo(TMemo& memo, QWidget* parent);
    void append(const std::string& line);
    void clearAll();
    void flush();

protected:
    void showEvent(QShowEvent* e) override;

private:
    TMemo& memo_;
    QStringList pending_;
    bool programmatic_ = false;
};

class StatusBar : public QFrame {
public:
    StatusBar(TStatusBar& bar, QWidget* parent);
    std::vector<QLabel*> panels;
};

class View : public ControlView {
public:
    View(TControl& c, QWidget* w) : control(c), widget(w) {}
    void textChanged() override;
    void lineAdded(const std::string& line) override;
    void linesCleared() override;
    void panelChanged(int i) override;
    void activePageChanged() override;
    void enabledChanged() override;
    TControl& control;
    QWidget* widget;
};

}  // namespace dbtool::ui
