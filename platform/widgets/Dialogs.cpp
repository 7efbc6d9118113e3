/*
 * Fills a QFileDialog from the dialog's fields, runs it and stores the first chosen file in
 * FileName. Execute is the same for opening and saving; the virtual Prepare makes the difference.
 */
#include "platform/widgets/Dialogs.h"

#include "platform/widgets/Forms.h"

#include <QFileDialog>

namespace {

// "description|*.a;*.b|..." as Qt's name filters "description (*.a *.b)".
QStringList NameFilters(const std::string& Filter) {
    const QStringList Parts = QString::fromStdString(Filter).split('|');
    QStringList Result;
    // Parts are taken in twos and a last description without patterns is dropped:
    // "GIF|*.gif;*.giff|All" gives only "GIF (*.gif *.giff)".
    for (qsizetype i = 0; i + 1 < Parts.size(); i += 2) {
        const QString Patterns = Parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ');
        // Qt reads the patterns from the description's parentheses.
        Result.append(Parts[i].contains('(') ? Parts[i] : Parts[i] + " (" + Patterns + ")");
    }
    return Result;
}

} // namespace

bool TOpenDialog::Execute() {
    QFileDialog Dialog(FOwner != nullptr ? FOwner->Handle() : nullptr);
    Prepare(Dialog);
    const TApplication::TFileDialogHook& Hook = Application->FileDialogHook();
    const int Result = Hook ? Hook(Dialog) : Dialog.exec();
    const QStringList Chosen = Dialog.selectedFiles();
    // A cancelled dialog leaves FileName as it was proposed.
    if (Result != QDialog::Accepted || Chosen.isEmpty()) return false;
    FileName = Chosen.first().toStdString();
    return true;
}

void TOpenDialog::Prepare(QFileDialog& Dialog) const {
    Dialog.setWindowTitle(QString::fromStdString(Title));
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setFileMode(QFileDialog::ExistingFile);
    if (!Filter.empty()) Dialog.setNameFilters(NameFilters(Filter));
    if (!DefaultExt.empty()) Dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (!FileName.empty()) Dialog.selectFile(QString::fromStdString(FileName));
}

void TSaveDialog::Prepare(QFileDialog& Dialog) const {
    // The base sets the modes for opening, so it has to run before they are replaced; AnyFile
    // admits a name that does not exist yet.
    TOpenDialog::Prepare(Dialog);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setFileMode(QFileDialog::AnyFile);
}
