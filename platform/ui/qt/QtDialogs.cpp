/*
 * Shows message boxes and browse dialogs modally, converting texts on the way in and the chosen
 * path on the way out. Both choosers return no value on cancel, and otherwise a path with the
 * platform's own separators.
 */
#include "platform/ui/qt/QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/ui/qt/QtText.h"

namespace dbtool::ui {

QString boxText(const std::string& text) {
    QString body = q(text);
    // The pair goes first; replacing a lone "\r" first would turn "\r\n" into two breaks.
    body.replace("\r\n", "\n");
    body.replace('\r', '\n');
    return body;
}

QString nameFilter(const OpenFileOptions& o) {
    QStringList patterns;
    for (const QString& p : q(o.filterPattern).split(';', Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        // "*.txt; *.*" becomes "*.txt *", the space after the semicolon trimmed away.
        patterns << (t == "*.*" ? QStringLiteral("*") : t);
    }
    if (patterns.isEmpty()) patterns << "*";
    // Qt takes the patterns from the last parentheses and, with the details
    // hidden, shows what comes before them: the caption, unchanged.
    return q(o.filterName) + " (" + patterns.join(' ') + ")";
}

void showBox(const std::string& caption, const std::string& text, BoxKind kind) {
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information, q(caption),
                    boxText(text), QMessageBox::Ok);
    // Left to guess, Qt would render text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<std::string> chooseDirectory(const std::string& initialDir) {
    QFileDialog d(nullptr, "Select Directory", initialDir.empty() ? QDir::rootPath() : q(initialDir));
    d.setFileMode(QFileDialog::Directory);
    d.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return u(QDir::toNativeSeparators(d.selectedFiles().front()));
}

std::optional<std::string> chooseFile(const OpenFileOptions& o) {
    QFileDialog d(nullptr, q(o.title), q(o.initialDir));
    d.setFileMode(QFileDialog::ExistingFile);
    d.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    d.setNameFilter(nameFilter(o));
    // Preselects the name within the initial directory set above.
    if (!o.fileName.empty()) d.selectFile(q(o.fileName));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return u(QDir::toNativeSeparators(d.selectedFiles().front()));
}

}  // namespace dbtool::ui
