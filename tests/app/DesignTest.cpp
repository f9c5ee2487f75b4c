// The window's design table against the design the operators know.
#include <gtest/gtest.h>

#include "app/Design.h"

using namespace dbtool;
using namespace dbtool::ui;

namespace {
// Returns the first row with this name, or nullptr if there is none. The pointer leads into the
// design table itself, so it relies on mainFormDesign() handing out an object that outlives the
// call.
const DesignRow* find(const char* name) {
    for (const auto& r : mainFormDesign().controls)
        if (r.name == name) return &r;
    return nullptr;
}
}  // namespace

// The colours are expected as system colours and not as fixed RGB values, so the window follows
// the user's colour scheme.
TEST(MainWindowDesign, Window) {
    const auto& f = mainFormDesign();
    EXPECT_EQ(f.name, "frmMain");
    EXPECT_EQ(f.className, "TfrmMain");
    EXPECT_EQ(f.caption, "Восстановление данных Фронтол");
    EXPECT_EQ(f.clientWidth, 674);
    EXPECT_EQ(f.clientHeight, 276);
    EXPECT_EQ(f.font, (Font{"MS Sans Serif", 11, Color::sys(Color::System::WindowText)}));
    EXPECT_EQ(f.color, Color::sys(Color::System::BtnFace));
}

// Compares the design with a list written out by hand. Rows are looked up by name, so their order
// is not checked here, and a control added to the design needs a row of its own to be covered.
// Left and top count from the parent: StartBTN at 11 inside GroupBox1 at 488 stands 499 from the
// window's left edge. A tab order of -1 stands on the labels, images, tab sheets and status bar,
// and an empty onClick means no handler.
TEST(MainWindowDesign, EveryControlAtItsPlace) {
    struct Row {
        const char* name;
        ControlKind kind;
        const char* parent;
        int left, top, width, height;
        const char* text;
        int tabOrder;
        const char* onClick;
    } rows[] = {
        {"Image1", ControlKind::Image, "frmMain", 24, 16, 34, 36, "", -1, ""},
        {"Label1", ControlKind::Label, "frmMain", 77, 19, 70, 13, "Каталог базы", -1, ""},
        {"DE", ControlKind::DirectoryEdit, "frmMain", 160, 16, 321, 21, "DE", 0, ""},
        {"Label2", ControlKind::Label, "frmMain", 80, 51, 68, 13, "Файл бекапа", -1, ""},
        {"FE", ControlKind::FilenameEdit, "frmMain", 160, 48, 321, 21, "FE", 3, ""},
        {"BackupBTN", ControlKind::Button, "frmMain", 490, 15, 169, 25, "<<< backup", 2, "BackupBTNClick"},
        {"restoreBTN", ControlKind::Button, "frmMain", 490, 44, 169, 25, "<<< restore", 1, "restoreBTNClick"},
        {"InfoBTN", ControlKind::Button, "frmMain", 490, 72, 169, 25, "инфо по базе", 4, "InfoBTNClick"},
        {"Button1", ControlKind::Button, "frmMain", 492, 101, 169, 25, "конфигурация сервера", 8, "Button1Click"},
        {"GroupBox1", ControlKind::GroupBox, "frmMain", 488, 136, 177, 73, "Фронтол сервис", 9, ""},
        {"StartBTN", ControlKind::Button, "GroupBox1", 11, 29, 69, 25, "StartService", 1, "StartBTNClick"},
        {"StopBTN", ControlKind::Button, "GroupBox1", 92, 28, 75, 25, "StopService", 0, "StopBTNClick"},
        {"BitBtn1", ControlKind::BitBtn, "frmMain", 490, 215, 174, 25, "   старт FrontolAdmin", 5, "BitBtn1Click"},
        {"PG", ControlKind::PageControl, "frmMain", 4, 73, 477, 176, "", 7, ""},
        {"TabSheet1", ControlKind::TabSheet, "PG", 0, 0, 0, 0, "Инфо", -1, ""},
        {"TabSheet2", ControlKind::TabSheet, "PG", 0, 0, 0, 0, "Данные", -1, ""},
        {"TabSheet3", ControlKind::TabSheet, "PG", 0, 0, 0, 0, "Опрограмме", -1, ""},
        {"Image2", ControlKind::Image, "TabSheet3", 14, 17, 84, 112, "", -1, ""},
        {"Label3", ControlKind::Label, "TabSheet3", 136, 17, 259, 26,
         "ПРограмма предназначена для восстановления и бекапа файлов сервера FIreBird", -1, ""},
        {"SB", ControlKind::StatusBar, "frmMain", 0, 257, 674, 19, "", -1, ""},
    };
    for (const auto& e : rows) {
        // Adds the control's name to a failure message; without it every row would fail at the
        // same source line with nothing to tell them apart.
        SCOPED_TRACE(e.name);
        const DesignRow* r = find(e.name);
        // Ends the whole test at a missing control, because the checks below dereference r. Those
        // use EXPECT, so one run reports every wrong property of a row.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, e.kind);
        EXPECT_EQ(r->parent, e.parent);
        EXPECT_EQ(r->left, e.left);
        EXPECT_EQ(r->top, e.top);
        EXPECT_EQ(r->width, e.width);
        EXPECT_EQ(r->height, e.height);
        EXPECT_EQ(r->text, e.text);
        EXPECT_EQ(r->tabOrder, e.tabOrder);
        EXPECT_EQ(r->onClick, e.onClick);
    }
}

// Covers properties for which the list in EveryControlAtItsPlace has no column, such as fonts,
// scroll bars, stretching and panels.
TEST(MainWindowDesign, MemosPicturesAndAboutPage) {
    const DesignRow* log = find("mBackup");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->parent, "TabSheet1");
    // The font of a row is optional, and an empty one never equals a Font, so this also fails if
    // the row has no font of its own.
    EXPECT_EQ(log->font, (Font{"MS Sans Serif", 9, Color::rgb(128, 0, 0)}));
    EXPECT_TRUE(log->scrollBars && log->wordWrap);
    EXPECT_EQ(log->align, Align::Client);

    const DesignRow* data = find("Memo1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->parent, "TabSheet2");
    EXPECT_EQ(data->font, (Font{"MS Sans Serif", 11, Color::rgb(0, 128, 0)}));
    EXPECT_TRUE(data->scrollBars && data->wordWrap);

    const DesignRow* gradient = find("SRGradient1");
    ASSERT_NE(gradient, nullptr);
    // Must hold before the colours are read, since not every row carries a gradient.
    ASSERT_TRUE(gradient->gradient);
    EXPECT_EQ(gradient->gradient->start, Color::rgb(0, 21, 43));
    EXPECT_EQ(gradient->gradient->end, Color::rgb(187, 187, 187));

    EXPECT_TRUE(find("Image2")->stretch);
    EXPECT_FALSE(find("Image1")->stretch);
    // Checks just that a picture is set, not which one.
    EXPECT_FALSE(find("BitBtn1")->picture.empty());
    EXPECT_EQ(find("Label3")->font->color, Color::rgb(255, 255, 255));
    EXPECT_TRUE(find("Label3")->transparent && find("Label3")->wordWrap);
    const DesignRow* notice = find("Label6");
    EXPECT_EQ(notice->left, 104);
    EXPECT_EQ(notice->top, 54);
    EXPECT_EQ(notice->width, 319);
    EXPECT_EQ(notice->height, 52);
    EXPECT_EQ(notice->font->color, Color::rgb(40, 75, 87));
    EXPECT_EQ(notice->alignment, TextAlign::Center);

    const DesignRow* sb = find("SB");
    // Stops the test before panels 0 and 1 are indexed, which would be undefined on a shorter
    // list.
    ASSERT_EQ(sb->panels.size(), 2u);
    EXPECT_EQ(sb->panels[0].width, 600);
    EXPECT_EQ(sb->panels[0].text, "");
    EXPECT_EQ(sb->panels[1].width, 100);
    EXPECT_EQ(sb->panels[1].text, "007");
}

TEST(MainWindowDesign, DirectoryFieldComesBeforeFileField) {
    // The settings are saved in creation order: DE first, then FE.
    const auto& c = mainFormDesign().controls;
    // A missing name gives c.size(), which is past every real index, so a missing DE fails the
    // comparison below. That both fields exist is checked in EveryControlAtItsPlace.
    auto pos = [&](const char* n) {
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c[i].name == n) return i;
        return c.size();
    };
    // Only the relative order counts; other controls may stand between the two.
    EXPECT_LT(pos("DE"), pos("FE"));
}
