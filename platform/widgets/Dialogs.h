// The file dialogs of the host framework, backed by QFileDialog.
#pragma once

#include "platform/Classes.h"

#include <string>

class QFileDialog;
class TForm;

// Asks for a file to open. Filter lists "description|patterns" pairs separated by '|', the
// patterns of one pair separated by ';' ("GIF (*.gif)|*.gif|All files|*").
class TOpenDialog : public TObject {
public:
    explicit TOpenDialog(TForm* AOwner) : FOwner(AOwner) {}

    std::string FileName; // proposed before, chosen after Execute
    std::string Filter;
    std::string Title;
    // Added to a chosen name that has no extension (without the dot).
    std::string DefaultExt;

    // Runs the dialog (or hands it to the application's file-dialog hook); true when a file
    // was chosen.
    virtual bool Execute();

protected:
    virtual void Prepare(QFileDialog& Dialog) const;

private:
    TForm* FOwner; // not owned
};

// Asks for a file to save to; an existing file is only chosen after the user agreed to
// replace it.
class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;

protected:
    void Prepare(QFileDialog& Dialog) const override;
};
