#pragma once
// Renders a form's design table into a window: one widget per design row, in
// design order, each attached to its component through a View.
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Components.h"

namespace dbtool::ui {

class View;

QPixmap picture(const std::string& name);
QFont qfont(const Font& f);

class FormWidgets {
public:
    FormWidgets();
    ~FormWidgets();
    // Builds every control of `form` into `window` and applies the design's tab order.
    void build(TForm& form, QWidget* window);
    // Detaches the views from the components; the widgets go with the window.
    void release(TForm& form);
    QWidget* widget(const std::string& name) const;
    QWidget* firstTabStop() const { return tabOrder_.empty() ? nullptr : tabOrder_.front(); }

private:
    QWidget* buildRow(TControl& c, QWidget* parent);
    void collectTabOrder(TWinControl& container, std::vector<QWidget*>& out);

    std::map<std::string, QWidget*> widgets_;
    std::map<std::string, QWidget*> containers_;
    std::map<QWidget*, QWidget*> fillers_;
    std::vector<std::unique_ptr<View>> views_;
    std::vector<QWidget*> tabOrder_;
};

}  // namespace dbtool::ui
