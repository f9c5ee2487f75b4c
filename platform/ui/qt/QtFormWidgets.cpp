/*
 * Turns the design rows into a tree of widgets and joins each to its component. build walks the
 * rows once: buildRow makes the widget, containers_ gives later rows their parent, and a View is
 * set on the component so that its changes reach the widget. Only then is the tab order collected,
 * since it looks up finished widgets by name. The components hold plain pointers to views owned
 * here, so release must run while the form still exists.
 */
#include "platform/ui/qt/QtFormWidgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/qt/QtControls.h"
#include "platform/ui/qt/QtText.h"

namespace dbtool::ui {

namespace {

// System colours come from the given palette, so they follow the desktop's theme; a colour without
// a system role uses its own r, g and b.
QColor qcolor(const Color& c, const QPalette& pal) {
    switch (c.system) {
        case Color::System::BtnFace: return pal.color(QPalette::Button);
        case Color::System::WindowText: return pal.color(QPalette::WindowText);
        case Color::System::Window: return pal.color(QPalette::Base);
        case Color::System::None: break;
    }
    return QColor(c.r, c.g, c.b);
}

}  // namespace

QFont qfont(const Font& f) {
    QFont font(q(f.name));
    font.setPixelSize(f.height);
    return font;
}

QPixmap picture(const std::string& name) {
    // The PNG is preferred and the JPEG tried only if that fails; with neither, the result is a
    // null pixmap.
    QPixmap p(q(":/pictures/" + name + ".png"));
    if (p.isNull()) p.load(q(":/pictures/" + name + ".jpg"));
    return p;
}

// Defined here, where View is a complete type, because the header only declares it and destroying
// views_ needs its destructor.
FormWidgets::FormWidgets() = default;
FormWidgets::~FormWidgets() = default;

void FormWidgets::build(TForm& form, QWidget* window) {
    containers_ = {{form.formDesign().name, window}};
    for (TControl* c : form.allControls()) {
        // A container's row must come before the rows inside it: at() throws for a parent that has
        // not been built yet.
        QWidget* w = buildRow(*c, containers_.at(c->design().parent));
        if (!w) continue;
        widgets_[c->name()] = w;
        auto view = std::make_unique<View>(*c, w);
        c->setView(view.get());
        if (!c->enabled()) view->enabledChanged();  // work began before the window existed
        views_.push_back(std::move(view));
    }
    std::vector<QWidget*> order;
    collectTabOrder(form, order);
    // Links neighbours pairwise: A, B, C becomes A to B, then B to C.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    tabOrder_ = order;
}

void FormWidgets::release(TForm& form) {
    // Detach first: once views_ is cleared, a component still holding its view would call into a
    // destroyed object.
    for (TControl* c : form.allControls()) c->setView(nullptr);
    views_.clear();
    widgets_.clear();
    containers_.clear();
    fillers_.clear();
    tabOrder_.clear();
}

QWidget* FormWidgets::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

QWidget* FormWidgets::buildRow(TControl& c, QWidget* parent) {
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
            containers_[r.name] = g;
            w = g;
            break;
        }
        case ControlKind::PageControl: {
            auto* t = new QTabWidget(parent);
            QObject::connect(t, &QTabWidget::currentChanged,
                             [&c](int i) { static_cast<TPageControl&>(c).pageSelected(i); });
            containers_[r.name] = t;
            w = t;
            break;
        }
        case ControlKind::TabSheet: {
            // A sheet's parent row has to be a page control, because its widget is used as a
            // QTabWidget here.
            auto* tabs = static_cast<QTabWidget*>(parent);
            auto* page = new QWidget();
            page->setObjectName(q(r.name));
            // The layout lets a client-aligned child fill the page and follow its size; the branch
            // for Align::Client below looks for it.
            new QVBoxLayout(page);
            page->layout()->setContentsMargins(0, 0, 0, 0);
            // Adding the first tab makes it current; unblocked, currentChanged would report that
            // to the component as a page selection.
            QSignalBlocker block(tabs);
            tabs->addTab(page, q(r.text));
            containers_[r.name] = page;
            // Returns before the shared placement code, since the tab widget sets the page's
            // geometry and visibility itself.
            return page;
        }
        case ControlKind::Memo: {
            auto* m = new Memo(static_cast<TMemo&>(c), parent);
            // Tab goes on to the next control, as in the design; it types nothing.
            m->setTabChangesFocus(true);
            m->setLineWrapMode(r.wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            if (r.scrollBars) {
                m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            }
            // Lines the component gathered before the window existed are replayed; append queues
            // them for a single insertion.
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
        // Labels draw with WindowText and input fields with Text, so both roles get the font's
        // colour.
        pal.setColor(QPalette::WindowText, fg);
        pal.setColor(QPalette::Text, fg);
        w->setPalette(pal);
    }
    // A negative tab order keeps the control out of the focus altogether, by mouse as well as by
    // Tab. Group boxes were given the same policy when created.
    if (r.tabOrder < 0 && r.kind != ControlKind::GroupBox) w->setFocusPolicy(Qt::NoFocus);
    if (r.align == Align::Client && parent->layout()) {
        parent->layout()->addWidget(w);
        // Later rows on the same page lie above the filling one.
        if (r.kind == ControlKind::Gradient) fillers_[parent] = w;
    } else if (r.align == Align::Client) {
        // Without a layout the parent's current rectangle is copied once; a later resize of the
        // parent does not carry over.
        w->setGeometry(parent->rect());
    } else {
        if (auto it = fillers_.find(parent); it != fillers_.end() && r.kind != ControlKind::Gradient) {
            // Placed over the page's filling picture rather than beside it.
            w->setParent(it->second);
        }
        // The design width is a minimum for such labels: designed at 50 with a text needing 72,
        // the label gets 72; needing 30, it stays at 50.
        int width = r.width;
        // A one-line label sizes itself to its text, so no font cuts it short.
        if (r.kind == ControlKind::Label && !r.wordWrap) width = std::max(width, w->sizeHint().width());
        w->setGeometry(r.left, r.top, width, r.height);
    }
    // Needed after setParent above, which hides the widget it moves.
    w->show();
    return w;
}

// The design's tab order: by tab order within each container, depth first.
void FormWidgets::collectTabOrder(TWinControl& container, std::vector<QWidget*>& out) {
    std::vector<TControl*> stops;
    for (TControl* c : container.children())
        if (c->design().tabOrder >= 0) stops.push_back(c);
    // Stable, so controls with equal tab order keep their order among the container's children.
    std::stable_sort(stops.begin(), stops.end(),
                     [](TControl* a, TControl* b) { return a->design().tabOrder < b->design().tabOrder; });
    for (TControl* c : stops) {
        // The widget that takes the focus itself: Qt's tab chain goes through
        // it, and setTabOrder given a widget with a focus proxy (the page
        // control's tab bar, a path field's line) links its last child instead.
        QWidget* w = widgets_.at(c->name());
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // Tab would enter the tab bar a second time through the page
            // control wherever the page control stands in Qt's chain.
            tabs->setFocusProxy(nullptr);
            tabs->setFocusPolicy(Qt::NoFocus);
            w = tabs->tabBar();
        }
        while (w->focusProxy()) w = w->focusProxy();
        // A group box is no stop itself, but the controls inside it still follow at its place in
        // the order.
        if (c->kind() != ControlKind::GroupBox) out.push_back(w);
        if (auto* wc = dynamic_cast<TWinControl*>(c)) {
            if (c->kind() == ControlKind::PageControl) {
                // Pages are visited in page order, whatever tab order their own rows carry. The
                // stops of hidden pages are linked too, so the chain need not change when another
                // page is selected.
                for (auto* page : static_cast<TPageControl*>(c)->pages()) collectTabOrder(*page, out);
            } else {
                collectTabOrder(*wc, out);
            }
        }
    }
}

}  // namespace dbtool::ui
