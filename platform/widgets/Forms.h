// Forms and the application object of the host framework, backed by Qt.
#pragma once

#include "platform/widgets/Controls.h"

#include <QMargins>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QFileDialog;
class QMessageBox;
class TFormWindow;

// A font as forms and controls take it. Height follows the framework's rule: a negative value
// is the character height in pixels, without the internal leading.
class TFont {
public:
    std::string Name = "MS Sans Serif";
    int Height = -11;
    TColor Color = clWindowText;
};

enum TCloseAction : uint8_t { caNone, caHide };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A key with its modifiers, as a menu names it: the key's virtual-key code (letters and digits
// are their upper-case character) or-ed with the modifier bits.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;
// The other keys a shortcut of this program names. Plus and minus are the same keys whether
// typed on the keypad or, with Shift where the layout needs it, on the main block.
inline constexpr TShortCut VK_LEFT = 0x25;
inline constexpr TShortCut VK_RIGHT = 0x27;
inline constexpr TShortCut VK_ADD = 0x6B;
inline constexpr TShortCut VK_SUBTRACT = 0x6D;
// Setting Handled keeps the key from going further.
using TShortCutEvent = std::function<void(TShortCut Key, bool& Handled)>;
// Files dropped on a form, as local paths in the order dropped.
using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<std::string>& Files)>;

// A top-level window. Left, Top, Width and Height are the outer bounds, frame included;
// controls are placed in the client area.
class TForm : public TObject {
public:
    TForm();
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    int ClientWidth() const;
    int ClientHeight() const;

    std::string Caption() const;
    void SetCaption(const std::string& Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& Value);

    // Child controls in the order of their tab order.
    int TabControlCount() const { return int(FTabList.size()); }
    TWinControl* TabControl(int Index) const { return FTabList.at(size_t(Index)); }
    // The control that has, or gets when the form shows, the focus.
    TWinControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* Value);

    bool Visible() const;
    void Show();
    void Hide();
    // Asks OnClose; unless it answers caNone the form hides, and closing the main form ends
    // the application.
    void Close();
    TCloseEvent OnClose;
    // Each time the form shows, once its control has the focus.
    TNotifyEvent OnShow;
    // A key pressed in the form, offered before its focused control sees it.
    TShortCutEvent OnShortCut;
    // The form takes dropped files while this is set.
    TDropFilesEvent OnDropFiles;

    // The window; its client area is the parent of the controls' widgets.
    QWidget* Handle() const;

private:
    friend class TControl;
    friend class TWinControl;
    friend class TFormWindow;

    void InsertTabControl(TWinControl* Control, int Index);
    void RemoveTabControl(TWinControl* Control);
    void ApplyTabOrder();
    void ApplyBounds();
    void ApplyColor();
    void ApplyFont();
    // The window's close request: false keeps it open.
    bool DoClose();
    void Shown();
    // A window manager that frames the window tells the frame's size only after the window
    // shows: the outer bounds are applied again whenever the frame turns out different.
    void FrameMayHaveChanged();

    std::unique_ptr<TFormWindow> FWindow;
    QMargins FAppliedFrame;
    std::vector<TWinControl*> FTabList; // not owned
    TWinControl* FActiveControl = nullptr;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 320;
    int FHeight = 240;
    TColor FColor = clBtnFace;
    TFont FFont;
};

// ---------------------------------------------------------------------------------------------

// The program's application object: Qt, the forms, the main loop and the default exception
// handling.
class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    // Starts Qt (unless it runs already) and connects it to the platform layer: the thread
    // hand-over, the message-queue hooks and the handler of failures without a caller. The
    // calling thread becomes the main thread.
    void Initialize(int& argc, char** argv);

    // The first form created becomes the main form.
    template <class TFormClass> void CreateForm(TFormClass*& Reference) {
        auto Form = std::make_unique<TFormClass>();
        Reference = Form.get();
        AddForm(std::move(Form), [&Reference] { Reference = nullptr; });
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and handles messages until Terminate, then ends with Done.
    void Run();
    // Asks the main loop to end; the request stays.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ProcessMessages();
    // Frees every form, newest first.
    void FreeForms();
    // Ends what Initialize began: frees the forms, disconnects the platform layer and ends Qt
    // when Initialize started it.
    void Done();

    // The full path of the running executable.
    std::string ExeName() const;
    // The executable's name without its extension unless a title was set.
    std::string Title() const;
    void SetTitle(const std::string& Value) { FTitle = Value; }

    // The default exception handling: the message in a dialog, and the program goes on.
    // EAbort is silent.
    void HandleException(std::exception_ptr Failure);
    void ShowException(const std::exception& E);

    // For tests and the player's self-check only: receives each message dialog instead of
    // running it modally.
    using TDialogHook = std::function<void(QMessageBox& Dialog)>;
    void SetDialogHook(TDialogHook Hook) { FDialogHook = std::move(Hook); }
    // Likewise for file dialogs: receives each one set up, instead of running it, and answers
    // its result (QDialog::Accepted with the file chosen through selectFile).
    using TFileDialogHook = std::function<int(QFileDialog& Dialog)>;
    void SetFileDialogHook(TFileDialogHook Hook) { FFileDialogHook = std::move(Hook); }
    const TFileDialogHook& FileDialogHook() const { return FFileDialogHook; }

private:
    void AddForm(std::unique_ptr<TForm> Form, std::function<void()> ClearReference);
    void ConnectPlatform();
    void DisconnectPlatform();
    void LoadFonts();

    struct TFormEntry {
        std::unique_ptr<TForm> Form;
        std::function<void()> ClearReference;
    };
    std::unique_ptr<QApplication> FQtApplication; // when this object started Qt
    std::vector<TFormEntry> FForms;
    TForm* FMainForm = nullptr;
    std::atomic<bool> FTerminated{false};
    std::string FTitle;
    TDialogHook FDialogHook;
    TFileDialogHook FFileDialogHook;
};

extern TApplication* Application;

// The path part of a file name, up to and including the last path separator.
std::string ExtractFilePath(const std::string& FileName);
// The program's command-line arguments after its name, as Qt was started with them.
int ParamCount();
// Argument Index (1 the first); 0 is the program; empty beyond the last.
std::string ParamStr(int Index);
