// The remembered fields: loaded after the creation handler, saved at destruction.
#include <sys/stat.h>

#include "AppFixture.h"
#include "app/Design.h"

using namespace dbtool;
using dbtool::testing::AppFixture;

using RememberedFields = AppFixture;

TEST_F(RememberedFields, ValuesAsTheFileHoldsThem) {
    struct Case {
        const char* name;
        std::string file;
        std::string de, fe;
    } cases[] = {
        {"no file", "", "DE", "FE"},
        {"both keys", "[frmMain]\r\nDE=/base\r\nFE=/base/Arhiv/a b.gbk\r\n", "/base", "/base/Arhiv/a b.gbk"},
        {"empty value", "[frmMain]\r\nDE=\r\n", "", "FE"},
        {"quoted", "[frmMain]\r\nDE=\"/with quotes\"\r\nFE='/single'\r\n", "/with quotes", "/single"},
        {"other section only", "[setup]\r\nuser_name=SYSDBA\r\n", "DE", "FE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ini);
        if (!c.file.empty()) writeIni(c.file);
        auto form = CreateMainForm(env);
        EXPECT_EQ(form->DE->text(), c.de);
        EXPECT_EQ(form->FE->text(), c.fe);
        form->doDestroy();
    }
}

TEST_F(RememberedFields, FirstSaveAppendsTheSectionAfterSetupAndNeverTouchesSetup) {
    writeIni("[setup]\r\nfadmin=/x\r\n");
    {
        auto form = CreateMainForm(env);
        form->DE->setText("/base");
        form->FE->setText("/base/Arhiv/21.12.2014 9_05_03.gbk");
        form->doDestroy();
    }
    EXPECT_EQ(readIni(), "[setup]\r\nfadmin=/x\r\n[frmMain]\r\nDE=/base\r\nFE=/base/Arhiv/21.12.2014 9_05_03.gbk\r\n");
    auto again = CreateMainForm(env);
    EXPECT_EQ(again->DE->text(), "/base");
    EXPECT_EQ(again->FE->text(), "/base/Arhiv/21.12.2014 9_05_03.gbk");
    again->doDestroy();
}

TEST_F(RememberedFields, UnwritableFileGivesTheErrorBoxAndTheProgramEnds) {
    // A plain file where the settings directory should be: no write can succeed, even as root.
    writeIni("");
    env.iniFileName = env.appIniPath = ini + "/dbtool.ini";
    auto form = CreateMainForm(env);
    form->doDestroy();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Работа с базой");
    EXPECT_EQ(ui.boxes[0].text, "Unable to write to " + env.appIniPath + ".");
    // What follows the failed write is skipped: the object is not freed by the hook.
    EXPECT_NE(AppIni, nullptr);
    form.reset();
    AppIni.reset();
}

TEST_F(RememberedFields, AutomaticOffKeepsTheWindowsOwnHandlers) {
    writeIni("[frmMain]\r\nDE=/base\r\n");
    TfrmMain form(env);
    // Installed hooks would have replaced the window's own creation handler.
    EXPECT_TRUE(form.onCreate.is(form.IniVal1, "CreateHook"));
    form.IniVal1->Automatic = false;
    form.onCreate = ui::NotifyEvent{[&](ui::TComponent* s) { form.FormCreate(s); }, &form, "FormCreate"};
    form.onDestroy = {};
    form.IniVal1->loaded();
    EXPECT_TRUE(form.onCreate.is(&form, "FormCreate"));
    form.doCreate();
    EXPECT_EQ(form.DE->text(), "DE");
    form.doDestroy();
    EXPECT_EQ(readIni(), "[frmMain]\r\nDE=/base\r\n");
    AppIni.reset();
}

TEST_F(RememberedFields, HooksAreInstalledOnce) {
    writeIni("[frmMain]\r\nDE=/base\r\n");
    TfrmMain form(env);
    // A second notification must not wrap the hook in itself (that would recurse).
    form.IniVal1->loaded();
    form.doCreate();
    EXPECT_EQ(form.DE->text(), "/base");
    EXPECT_TRUE(form.onCreate.is(form.IniVal1, "CreateHook"));
    form.doDestroy();
}

TEST_F(RememberedFields, AStartWithoutLoadingKeepsWhatTheFileRemembers) {
    // The window's design with the settings component, and a creation handler
    // that raised: the fields came up with their design texts.
    writeIni("[frmMain]\r\nDE=/base\r\nFE=/base/x.gbk\r\n");
    {
        ui::TForm form(mainFormDesign(), nullptr);
        form.createControls();
        form.make<TIniVal>("IniVal1", &form, ini, ini);
        form.onCreate = ui::NotifyEvent{[](ui::TComponent*) { throw std::runtime_error("refused"); }, &form, "FormCreate"};
        form.notifyLoaded();
        form.doCreate();
        auto& de = static_cast<ui::TCustomEdit&>(*form.control("DE"));
        auto& fe = static_cast<ui::TCustomEdit&>(*form.control("FE"));
        EXPECT_EQ(de.text(), "DE");
        fe.setText("/typed/by/the/user.gbk");
        form.doDestroy();
    }
    EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"refused."});
    EXPECT_EQ(readIni(), "[frmMain]\r\nDE=/base\r\nFE=/typed/by/the/user.gbk\r\n");
}
