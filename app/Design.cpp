/*
 * Builds the main window's form as plain data: a flat list of controls in which each entry names
 * its parent. The list is built on the first request, and later callers get the same constant
 * object. The form class creates its controls from it, finds the ones it works with by the names
 * given here and binds clicks by the handler names, so these strings must match the form's code.
 * For controls whose input is remembered, the name is also the key in the INI file.
 */
#include "app/Design.h"

namespace dbtool {

using namespace ui;

namespace {

// Covers what the controls have in common; callers set picture, align, font and the like on the
// returned row before they add it. A tab order of -1 stands for rows that give none, such as
// labels and images.
DesignRow row(ControlKind kind, const char* name, const char* parent, int left, int top, int width, int height,
              const char* text = "", int tabOrder = -1, const char* onClick = "") {
    DesignRow r;
    r.kind = kind;
    r.name = name;
    r.parent = parent;
    r.left = left;
    r.top = top;
    r.width = width;
    r.height = height;
    r.text = text;
    r.tabOrder = tabOrder;
    r.onClick = onClick;
    return r;
}

FormDesign build() {
    FormDesign f;
    f.name = "frmMain";
    f.className = "TfrmMain";
    f.caption = "Восстановление данных Фронтол";
    f.clientWidth = 674;
    f.clientHeight = 276;
    f.font = Font{};  // MS Sans Serif, 11 px, window text
    f.color = Color::sys(Color::System::BtnFace);
    f.icon = "cassette";

    auto& c = f.controls;
    auto image1 = row(ControlKind::Image, "Image1", "frmMain", 24, 16, 34, 36);
    // push_back copies the row, so its fields have to be set first; a later change to image1 would
    // not reach the list.
    image1.picture = "folder";
    c.push_back(image1);
    c.push_back(row(ControlKind::Label, "Label1", "frmMain", 77, 19, 70, 13, "Каталог базы"));
    c.push_back(row(ControlKind::DirectoryEdit, "DE", "frmMain", 160, 16, 321, 21, "DE", 0));
    c.push_back(row(ControlKind::Label, "Label2", "frmMain", 80, 51, 68, 13, "Файл бекапа"));
    c.push_back(row(ControlKind::FilenameEdit, "FE", "frmMain", 160, 48, 321, 21, "FE", 3));
    c.push_back(row(ControlKind::Button, "BackupBTN", "frmMain", 490, 15, 169, 25, "<<< backup", 2, "BackupBTNClick"));
    c.push_back(
        row(ControlKind::Button, "restoreBTN", "frmMain", 490, 44, 169, 25, "<<< restore", 1, "restoreBTNClick"));
    c.push_back(row(ControlKind::Button, "InfoBTN", "frmMain", 490, 72, 169, 25, "инфо по базе", 4, "InfoBTNClick"));
    c.push_back(
        row(ControlKind::Button, "Button1", "frmMain", 492, 101, 169, 25, "конфигурация сервера", 8, "Button1Click"));
    c.push_back(row(ControlKind::GroupBox, "GroupBox1", "frmMain", 488, 136, 177, 73, "Фронтол сервис", 9));
    // Positions count from the parent's corner: StopBTN's 92 + 75 = 167 stays within GroupBox1's
    // width of 177. Tab order counts within the parent as well, so StopBTN with 0 comes before
    // StartBTN with 1.
    c.push_back(row(ControlKind::Button, "StartBTN", "GroupBox1", 11, 29, 69, 25, "StartService", 1, "StartBTNClick"));
    c.push_back(row(ControlKind::Button, "StopBTN", "GroupBox1", 92, 28, 75, 25, "StopService", 0, "StopBTNClick"));
    auto bitBtn = row(ControlKind::BitBtn, "BitBtn1", "frmMain", 490, 215, 174, 25, "   старт FrontolAdmin", 5,
                      "BitBtn1Click");
    bitBtn.picture = "admin";
    c.push_back(bitBtn);
    c.push_back(row(ControlKind::PageControl, "PG", "frmMain", 4, 73, 477, 176, "", 7));

    c.push_back(row(ControlKind::TabSheet, "TabSheet1", "PG", 0, 0, 0, 0, "Инфо"));
    // Place and size are 0 because Align::Client makes the memo fill its sheet.
    auto log = row(ControlKind::Memo, "mBackup", "TabSheet1", 0, 0, 0, 0, "", 0);
    log.align = Align::Client;
    log.font = Font{"MS Sans Serif", 9, Color::rgb(128, 0, 0)};
    log.scrollBars = true;
    log.wordWrap = true;
    c.push_back(log);

    c.push_back(row(ControlKind::TabSheet, "TabSheet2", "PG", 0, 0, 0, 0, "Данные"));
    auto data = row(ControlKind::Memo, "Memo1", "TabSheet2", 0, 0, 0, 0, "", 0);
    data.align = Align::Client;
    data.font = Font{"MS Sans Serif", 11, Color::rgb(0, 128, 0)};
    data.scrollBars = true;
    data.wordWrap = true;
    c.push_back(data);

    c.push_back(row(ControlKind::TabSheet, "TabSheet3", "PG", 0, 0, 0, 0, "Опрограмме"));
    auto gradient = row(ControlKind::Gradient, "SRGradient1", "TabSheet3", 0, 0, 0, 0);
    gradient.align = Align::Client;
    gradient.gradient = GradientDesign{Color::rgb(0, 21, 43), Color::rgb(187, 187, 187)};
    c.push_back(gradient);
    auto image2 = row(ControlKind::Image, "Image2", "TabSheet3", 14, 17, 84, 112);
    image2.picture = "photo";
    image2.stretch = true;
    c.push_back(image2);
    auto label3 = row(ControlKind::Label, "Label3", "TabSheet3", 136, 17, 259, 26,
                      "ПРограмма предназначена для восстановления и бекапа файлов сервера FIreBird");
    label3.font = Font{"MS Sans Serif", 11, Color::rgb(255, 255, 255)};
    label3.transparent = true;
    label3.wordWrap = true;
    c.push_back(label3);
    auto label6 = row(ControlKind::Label, "Label6", "TabSheet3", 104, 54, 319, 52,
                      "dbtool © 2026 разработчики dbtool. Программа распространяется свободно, "
                      "без каких-либо гарантий.");
    label6.font = Font{"MS Sans Serif", 11, Color::rgb(40, 75, 87)};
    label6.transparent = true;
    label6.wordWrap = true;
    label6.alignment = TextAlign::Center;
    c.push_back(label6);

    auto sb = row(ControlKind::StatusBar, "SB", "frmMain", 0, 257, 674, 19);
    sb.align = Align::Bottom;
    // Panel 0 starts empty; the form writes the service's state and an operation's progress there.
    sb.panels = {{600, ""}, {100, "007"}};
    c.push_back(sb);
    return f;
}

}  // namespace

const FormDesign& mainFormDesign() {
    // A function-local static is initialised once, on the first call, even if several threads
    // arrive together.
    static const FormDesign design = build();
    return design;
}

}  // namespace dbtool
