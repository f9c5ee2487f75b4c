#include "maintenance/Maintenance.h"

#include <chrono>

#include "maintenance/History.h"
#include "maintenance/Operations.h"
#include "maintenance/RestoreSwap.h"
#include "maintenance/Verify.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Operation.h"

namespace dbtool::maintenance {

namespace {

// The window as an operation's output. Called on the worker: lines and the
// cursor are queued for the window's thread in order; a box waits there
// until the user has closed it, after the lines queued before it.
class WindowOutput : public OperationOutput {
public:
    explicit WindowOutput(Host& h) : h_(h) {}
    void log(const std::string& line) override {
        ui::Operation::post([&m = h_.mBackup, line] { m.lines().add(line); });
    }
    void clearLog() override {
        ui::Operation::post([&m = h_.mBackup] { m.lines().clear(); });
    }
    void serverLine(const std::string& line) override {
        ui::Operation::post([&m = h_.Memo1, line] { m.lines().add(line); });
    }
    void notice(const std::string& text) override {
        ui::Operation::call([&] { ui::ShowNotice(text); });
    }
    void failure(const std::string& text) override {
        ui::Operation::call([&] { ui::ShowErrorDialog(text); });
    }
    void busy(bool on) override {
        ui::Operation::post([on] { ui::SetScreenCursor(on ? ui::crSQLWait : ui::crDefault); });
    }
    void backupWritten(const std::string& path) override {
        ui::Operation::post([&fe = h_.FE, path] { fe.setText(path); });
    }

private:
    Host& h_;
};

}  // namespace

struct Maintenance::Impl {
    Host host;
    DatabaseOperations operations;
    WindowOutput output;

    explicit Impl(Host h) : host(std::move(h)), operations(host.setting, host.clock, host.library), output(host) {}

    // The fields as they are when the button is pressed; nothing can change
    // them while the operation runs.
    OperationInput input() const {
        OperationInput in{host.DE.text(), host.FE.text()};
        if (host.restoreSetting) {
            in.keepBefore = number("keep", in.keepBefore, 1);
            in.leftoverWait = std::chrono::seconds(number("leftover_wait", 60, 0));
        }
        return in;
    }

    // A whole number of at least `least`; the default for anything else.
    int number(const std::string& key, int def, int least) const {
        const std::string text = host.restoreSetting(key, "");
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return def;
        const int n = std::stoi(text);
        return n < least ? def : n;
    }

    ui::Progress probe() const {
        const OperationProgress::Snapshot s = operations.progress().snapshot();
        const ProgressLine line = DescribeProgress(s, s.file.empty() || s.finished ? 0 : fs::size(s.file));
        return {line.text, line.percent};
    }

    void run(const std::function<void(const OperationInput&)>& work, bool withProgress = true) {
        const OperationInput in = input();
        std::function<ui::Progress()> p;
        if (withProgress) p = [this] { return probe(); };
        ui::Operation::run([&] { work(in); }, std::move(p));
    }
};

Maintenance::Maintenance(Host host) : impl_(std::make_unique<Impl>(std::move(host))) {}

Maintenance::~Maintenance() = default;

DatabaseOperations& Maintenance::operations() { return impl_->operations; }

void Maintenance::BackupBTNClick() {
    // Every backup goes into the Arhiv's history, the window's too: written
    // here, on the window's thread, once the operation has ended.
    const std::string archive = impl_->input().databaseDirectory + fs::separator + "Arhiv";
    BackupRecord record;
    record.start = IsoTimeUtc();
    record.database = DatabaseFile(impl_->input().databaseDirectory);
    record.verification = kVerifyNotRun;
    const auto began = std::chrono::steady_clock::now();
    BackupOutcome outcome;
    bool ran = false;
    auto write = [&] {
        record.end = IsoTimeUtc();
        record.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // A history that cannot be written costs the backup nothing; the window says nothing of it.
        if (!fs::isDirectory(archive)) return;
        AppendRecord(HistoryFile(archive), record);
        if (impl_->host.recorded) impl_->host.recorded(record, archive);
    };
    try {
        impl_->run([&](const OperationInput& in) {
            outcome = impl_->operations.backup(in, impl_->output);
            ran = true;
        });
    } catch (const std::exception& e) {
        // The attach failed (the default error box shows it) or Arhiv could not be made.
        record.result = kResultFailed;
        record.reason = OneLine(e.what());
        write();
        throw;
    }
    if (!ran || outcome.file.empty()) return;  // no database: nothing was tried
    record.file = outcome.file;
    record.result = outcome.done ? kResultOk : kResultFailed;
    record.size = outcome.done ? fs::size(outcome.file) : 0;
    record.reason = OneLine(outcome.reason);
    write();
}

void Maintenance::restoreBTNClick() {
    impl_->run([this](const OperationInput& in) { impl_->operations.restore(in, impl_->output); });
}

void Maintenance::InfoBTNClick() {
    impl_->run([this](const OperationInput& in) { impl_->operations.statistics(in, impl_->output); });
}

void Maintenance::Button1Click() {
    impl_->run([this](const OperationInput&) { impl_->operations.serverProperties(impl_->output); }, false);
}

void Maintenance::recoverInterruptedRestore() {
    RecoverInterruptedRestore(impl_->host.DE.text(), impl_->host.clock,
                              [this](const std::string& line) { impl_->host.Memo1.lines().add(line); });
}

}  // namespace dbtool::maintenance
