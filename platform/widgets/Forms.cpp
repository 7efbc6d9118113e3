/*
 * Runs the program's forms on Qt: a window class turns Qt's events into calls on its form, and one
 * application object starts Qt, owns the forms added to it and shows failures. Initialize has to
 * come first, as it provides the QApplication and connects the platform's hooks; Run then shows
 * the main form, loops and tears everything down through Done. Form handlers called from window
 * events go through RunHandler, so an exception ends in HandleException and not in Qt's loop. A
 * form stores its bounds, font and colour and applies them to its window.
 */
#include "platform/widgets/Forms.h"

#include "platform/Threads.h"
#include "platform/widgets/DesktopClipboard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <filesystem>

namespace {

// Static, so it is constructed before main; the QApplication follows only in Initialize, which has
// the arguments it needs.
TApplication TheApplication;

// Debian's fonts-wine installs the classic dialog face here, where fontconfig does not look.
constexpr const char* DialogFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";
// The application icon compiled into the executable, if it carries one.
constexpr const char* MainIconResource = ":/MAINICON";

QColor ToQColor(TColor Color) {
    Color = ColorToRGB(Color);
    return QColor(GetRValue(Color), GetGValue(Color), GetBValue(Color));
}

} // namespace

TApplication* Application = &TheApplication;

void HandleHandlerFailure(std::exception_ptr Failure) {
    Application->HandleException(std::move(Failure));
}

// The lambda holds its own reference to the exception, which keeps it alive until the queued call
// runs. Nothing is queued when no Qt application exists.
void HandleExceptionLater(std::exception_ptr Failure) {
    if (QCoreApplication* App = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            App, [Failure] { Application->HandleException(Failure); }, Qt::QueuedConnection);
}

std::string ExtractFilePath(const std::string& FileName) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name yields an
    // empty path; "/a/b.gif" yields "/a/" with its slash.
    return FileName.substr(0, FileName.find_last_of('/') + 1);
}

int ParamCount() {
    // The program's own name is not counted: "prog a b" gives 2. The lower bound covers an empty
    // argument list.
    return std::max<int>(0, int(QCoreApplication::arguments().size()) - 1);
}

std::string ParamStr(int Index) {
    const QStringList Arguments = QCoreApplication::arguments();
    // Index 0 is the program itself; an index outside the list gives an empty string.
    if (Index < 0 || Index >= Arguments.size()) return std::string();
    return Arguments[Index].toStdString();
}

// ---------------------------------------------------------------------------------------------
// The form's window: hands the close request, each show, shortcut keys and dropped files to its
// form.

class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm* AForm) : FForm(AForm) { setAcceptDrops(true); }

    // Key presses for the controls' widgets come here first, as a form sees shortcuts before
    // its focused control does.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // Returning true ends the event here, so the control does not see a key the form's handler
        // took.
        if (Event->type() == QEvent::KeyPress && Watched != this &&
            OfferShortCut(*static_cast<QKeyEvent*>(Event)))
            return true;
        return QWidget::eventFilter(Watched, Event);
    }

protected:
    void closeEvent(QCloseEvent* Event) override {
        // Refused to begin with: when OnClose raises, DoClose gives no answer and the window stays
        // open.
        bool Accepted = false;
        RunHandler([&] { Accepted = FForm->DoClose(); });
        Event->setAccepted(Accepted);
    }
    void showEvent(QShowEvent* Event) override {
        QWidget::showEvent(Event);
        RunHandler([&] { FForm->Shown(); });
    }
    void moveEvent(QMoveEvent* Event) override {
        QWidget::moveEvent(Event);
        FForm->FrameMayHaveChanged();
    }
    void resizeEvent(QResizeEvent* Event) override {
        QWidget::resizeEvent(Event);
        FForm->FrameMayHaveChanged();
    }
    bool event(QEvent* Event) override {
        // Qt reports no event of its own when a window manager tells the frame's extents; the
        // moves, activation and repaints that follow its framing are where they are looked at.
        if (Event->type() == QEvent::WindowActivate || Event->type() == QEvent::UpdateRequest ||
            Event->type() == QEvent::Expose)
            FForm->FrameMayHaveChanged();
        return QWidget::event(Event);
    }
    void keyPressEvent(QKeyEvent* Event) override {
        // A key a control left alone comes up here too: it was offered already.
        QWidget* Focus = QApplication::focusWidget();
        // With the focus on a child, eventFilter has seen this press; offering it again would run
        // OnShortCut twice for one key.
        const bool Offered = Focus != nullptr && Focus != this && isAncestorOf(Focus);
        if (Offered || !OfferShortCut(*Event)) QWidget::keyPressEvent(Event);
    }
    void dragEnterEvent(QDragEnterEvent* Event) override {
        // Qt sends the moves and the drop that follow only after an accepted enter event, so a
        // drag without local files ends here.
        if (!DroppedFiles(Event->mimeData()).empty()) Event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* Event) override {
        if (!DroppedFiles(Event->mimeData()).empty()) Event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* Event) override {
        const std::vector<std::string> Files = DroppedFiles(Event->mimeData());
        if (Files.empty()) return;
        Event->acceptProposedAction();
        RunHandler([&] { FForm->OnDropFiles(FForm, Files); });
    }

private:
    // True when the form's handler took the key.
    bool OfferShortCut(const QKeyEvent& Event) {
        // Stays false unless the handler sets it; what it wrote before raising an exception still
        // counts.
        bool Handled = false;
        if (FForm->OnShortCut) {
            const TShortCut Key = ShortCutOf(Event);
            if (Key != 0) RunHandler([&] { FForm->OnShortCut(Key, Handled); });
        }
        return Handled;
    }

    // The local files among the dropped data; none while the form takes no drops.
    std::vector<std::string> DroppedFiles(const QMimeData* Data) const {
        std::vector<std::string> Files;
        if (!FForm->OnDropFiles || Data == nullptr || !Data->hasUrls()) return Files;
        for (const QUrl& Url : Data->urls())
            if (Url.isLocalFile()) Files.push_back(Url.toLocalFile().toStdString());
        return Files;
    }

    // Letters, digits and the few other keys a shortcut of this program names.
    static TShortCut ShortCutOf(const QKeyEvent& Event) {
        const int Key = Event.key();
        TShortCut Result = 0;
        // Qt's codes for digits and letters equal the ASCII codes of the digits and capitals, so
        // they serve unchanged: Ctrl+A becomes 0x41 with scCtrl. Other keys give 0, which
        // OfferShortCut takes as nothing to offer.
        if ((Key >= Qt::Key_0 && Key <= Qt::Key_9) || (Key >= Qt::Key_A && Key <= Qt::Key_Z))
            Result = TShortCut(Key);
        else if (Key == Qt::Key_Left)
            Result = VK_LEFT;
        else if (Key == Qt::Key_Right)
            Result = VK_RIGHT;
        else if (Key == Qt::Key_Plus)
            Result = VK_ADD;
        else if (Key == Qt::Key_Minus)
            Result = VK_SUBTRACT;
        else
            return 0;
        // Modifiers are added only to a known key, so Ctrl pressed alone makes no shortcut.
        const Qt::KeyboardModifiers Modifiers = Event.modifiers();
        if (Modifiers & Qt::ShiftModifier) Result |= scShift;
        if (Modifiers & Qt::ControlModifier) Result |= scCtrl;
        if (Modifiers & Qt::AltModifier) Result |= scAlt;
        return Result;
    }

    TForm* FForm;
};

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm() : FWindow(std::make_unique<TFormWindow>(this)) {
    FWindow->setAutoFillBackground(true);
    ApplyBounds();
    ApplyColor();
    ApplyFont();
}

TForm::~TForm() {
    // The controls' widgets are children of the window and go with it.
    FWindow.reset();
}

QWidget* TForm::Handle() const {
    return FWindow.get();
}

// A visible window answers with its actual frame, which the user may have moved or resized; a
// hidden one answers with the stored bounds. Top, Width and Height follow the same rule.
int TForm::Left() const {
    return FWindow->isVisible() ? FWindow->frameGeometry().x() : FLeft;
}

int TForm::Top() const {
    return FWindow->isVisible() ? FWindow->frameGeometry().y() : FTop;
}

int TForm::Width() const {
    return FWindow->isVisible() ? FWindow->frameGeometry().width() : FWidth;
}

int TForm::Height() const {
    return FWindow->isVisible() ? FWindow->frameGeometry().height() : FHeight;
}

// Qt's width of a window leaves out the frame, unlike Width, which includes it.
int TForm::ClientWidth() const {
    return FWindow->width();
}

int TForm::ClientHeight() const {
    return FWindow->height();
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    ApplyBounds();
}

// The outer bounds hold the frame, whose size is known once the window exists.
void TForm::ApplyBounds() {
    // The margins stay zero until a native window exists. Qt's move places the frame but resize
    // sets the size inside it, so the margins are subtracted only there: a width of 400 with
    // borders of 4 on each side leaves 392.
    QMargins Frame;
    if (QWindow* Window = FWindow->windowHandle()) Frame = Window->frameMargins();
    // Recorded before the move and resize, whose events lead back to FrameMayHaveChanged; it then
    // finds the margins unchanged and does not apply the bounds again.
    FAppliedFrame = Frame;
    FWindow->move(FLeft, FTop);
    FWindow->resize(std::max(0, FWidth - Frame.left() - Frame.right()),
                    std::max(0, FHeight - Frame.top() - Frame.bottom()));
}

void TForm::FrameMayHaveChanged() {
    // FWindow is null while the window is being constructed or destroyed, and its events can call
    // this even then.
    if (!FWindow || !FWindow->isVisible()) return;
    QWindow* Window = FWindow->windowHandle();
    // Applying the bounds on every event would pull the window back to the stored ones whenever
    // the user moved it.
    if (Window != nullptr && Window->frameMargins() != FAppliedFrame) ApplyBounds();
}

std::string TForm::Caption() const {
    return FWindow->windowTitle().toStdString();
}

void TForm::SetCaption(const std::string& Value) {
    FWindow->setWindowTitle(QString::fromStdString(Value));
}

void TForm::SetColor(TColor Value) {
    FColor = Value;
    ApplyColor();
}

void TForm::ApplyColor() {
    // Starts from the current palette, because ApplyFont keeps its text colours in the same one.
    QPalette Palette = FWindow->palette();
    Palette.setColor(QPalette::Window, ToQColor(FColor));
    FWindow->setPalette(Palette);
}

void TForm::SetFont(const TFont& Value) {
    FFont = Value;
    ApplyFont();
}

void TForm::ApplyFont() {
    QFont Font;
    // Qt tries the families in order, so the second stands in when the named font is not
    // installed.
    Font.setFamilies({QString::fromStdString(FFont.Name), QStringLiteral("Sans Serif")});
    Font.setStyleHint(QFont::SansSerif);
    // The sign is dropped, so -11 and 11 both give 11 pixels; 0 leaves the size to Qt.
    if (FFont.Height != 0) Font.setPixelSize(std::abs(FFont.Height));
    FWindow->setFont(Font);
    QPalette Palette = FWindow->palette();
    const QColor Text = ToQColor(FFont.Color);
    for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        Palette.setColor(Role, Text);
    FWindow->setPalette(Palette);
}

void TForm::InsertTabControl(TWinControl* Control, int Index) {
    // An index out of range is moved to the nearest end: in a list of three, 9 appends and -1 goes
    // first.
    Index = std::clamp(Index, 0, int(FTabList.size()));
    FTabList.insert(FTabList.begin() + Index, Control);
    ApplyTabOrder();
}

void TForm::RemoveTabControl(TWinControl* Control) {
    std::erase(FTabList, Control);
    // Reached from the control's destructor; were the pointer kept, Shown would later give the
    // focus to a destroyed control.
    if (FActiveControl == Control) FActiveControl = nullptr;
    ApplyTabOrder();
}

void TForm::ApplyTabOrder() {
    // Qt links two widgets at a time and needs the pairs in order: A, B, C is set as A-B, then
    // B-C. Starting at 1 leaves an empty or single-entry list alone.
    for (size_t i = 1; i < FTabList.size(); ++i)
        QWidget::setTabOrder(FTabList[i - 1]->Handle(), FTabList[i]->Handle());
}

void TForm::SetActiveControl(TWinControl* Value) {
    FActiveControl = Value;
    // On a hidden form the choice is only remembered; Shown gives it the focus.
    if (Value != nullptr && Visible()) Value->SetFocus();
}

bool TForm::Visible() const {
    return FWindow->isVisible();
}

void TForm::Show() {
    FWindow->show();
    FWindow->activateWindow();
}

void TForm::Hide() {
    FWindow->hide();
}

void TForm::Close() {
    // Leads through closeEvent to DoClose, so OnClose can still refuse.
    FWindow->close();
}

// Answers whether closeEvent may accept. Action starts as caHide, so a form without OnClose
// closes. A refusal returns before Terminate, which keeps the program running when the main form
// declines to close; the form object itself is not destroyed here.
bool TForm::DoClose() {
    TCloseAction Action = caHide;
    if (OnClose) OnClose(this, Action);
    if (Action == caNone) return false;
    if (Application->MainForm() == this) Application->Terminate();
    return true;
}

// The first control in the tab order takes the focus unless another was chosen; OnShow comes
// after, so that its failure leaves the form as it would be.
void TForm::Shown() {
    // The first show creates the native window, so its margins may be readable only now.
    ApplyBounds();
    if (FActiveControl == nullptr)
        for (TWinControl* Control : FTabList)
            if (Control->TabStop() && Control->Visible()) {
                // Kept in FActiveControl, so a later show goes back to this control without a new
                // search unless the choice has changed or the control is gone.
                FActiveControl = Control;
                break;
            }
    if (FActiveControl != nullptr) FActiveControl->SetFocus();
    if (OnShow) OnShow(this);
}

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication() = default;

TApplication::~TApplication() {
    // Run has normally called Done already; this covers a program that leaves after Initialize
    // without running.
    if (FQtApplication) Done();
}

void TApplication::Initialize(int& argc, char** argv) {
    // An existing application is used without being owned. QApplication keeps referring to argc
    // and argv, so both have to outlive it.
    if (QApplication::instance() == nullptr)
        FQtApplication = std::make_unique<QApplication>(argc, argv);
    // Only the main form's closing ends the program, not the last window's.
    QApplication::setQuitOnLastWindowClosed(false);
    SetMainThreadID(std::this_thread::get_id());
    FTerminated = false;
    LoadFonts();
    if (QFile::exists(MainIconResource)) QApplication::setWindowIcon(QIcon(MainIconResource));
    ConnectPlatform();
}

void TApplication::LoadFonts() {
    // A missing file is no error, as ApplyFont names a fallback family.
    if (QFile::exists(DialogFontFile)) QFontDatabase::addApplicationFont(DialogFontFile);
}

// A background thread's step wakes the Qt main loop, which then runs the pending steps.
void TApplication::ConnectPlatform() {
    SetWakeMainThread([] {
        if (QCoreApplication* App = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                App, [] { RunHandler([] { CheckSynchronize(); }); }, Qt::QueuedConnection);
    });
    SetProcessMessagesHook([this] { ProcessMessages(); });
    SetQuitRequestedHook([this] { return Terminated(); });
    SetExceptionHandler([this](std::exception_ptr Failure) { HandleException(Failure); });
    ConnectDesktopClipboard();
}

void TApplication::DisconnectPlatform() {
    // Some of the hooks capture this object, so they have to be taken back before it goes away.
    SetWakeMainThread(nullptr);
    SetProcessMessagesHook(nullptr);
    SetQuitRequestedHook(nullptr);
    SetExceptionHandler(nullptr);
    DisconnectDesktopClipboard();
}

// The first form added becomes the main one. ClearReference has to be callable, since FreeForms
// calls it without a test.
void TApplication::AddForm(std::unique_ptr<TForm> Form, std::function<void()> ClearReference) {
    if (FMainForm == nullptr) FMainForm = Form.get();
    FForms.push_back({std::move(Form), std::move(ClearReference)});
}

void TApplication::Run() {
    if (FMainForm != nullptr) {
        FMainForm->Show();
        // Showing the form runs OnShow, which may already have called Terminate. A quit before
        // exec has no effect, so without this test the loop would start and keep running.
        if (!FTerminated) QApplication::exec();
    }
    Done();
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::FreeForms() {
    while (!FForms.empty()) {
        // Taken out of the list before it is destroyed, so code run by the form's destructor does
        // not find a half-destroyed entry there. The last form added goes first and the main form
        // last.
        TFormEntry Entry = std::move(FForms.back());
        FForms.pop_back();
        if (Entry.Form.get() == FMainForm) FMainForm = nullptr;
        Entry.Form.reset();
        // Called after the destructor, so whatever it clears is still in place while the form goes
        // down.
        Entry.ClearReference();
    }
}

// The order matters: the forms' widgets need a living QApplication, and the clipboard is
// disconnected while Qt still exists, so the QApplication goes last.
void TApplication::Done() {
    FreeForms();
    DisconnectPlatform();
    FQtApplication.reset();
}

std::string TApplication::ExeName() const {
    // With an error code read_symlink reports failure without raising, and the name is then empty.
    std::error_code Error;
    std::filesystem::path Path = std::filesystem::read_symlink("/proc/self/exe", Error);
    return Error ? std::string() : Path.string();
}

std::string TApplication::Title() const {
    if (!FTitle.empty()) return FTitle;
    // The stem loses the directory and the last extension: "/opt/app.bin" gives "app".
    return std::filesystem::path(ExeName()).stem().string();
}

void TApplication::HandleException(std::exception_ptr Failure) {
    if (!Failure) return;
    try {
        // Rethrown only to sort the failure by type. Handlers are tried from the top, so EAbort is
        // picked out before the general case shows a message.
        std::rethrow_exception(Failure);
    } catch (const EAbort&) {
        // The silent exception: it only ends what raised it.
    } catch (const std::exception& E) {
        ShowException(E);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& E) {
    QString Message = QString::fromUtf8(E.what());
    // "File not found" is shown as "File not found."; an empty text or one that already ends in a
    // full stop stays as it is.
    if (!Message.isEmpty() && !Message.endsWith('.')) Message += '.';
    QMessageBox Dialog(QMessageBox::Critical, QString::fromStdString(Title()), Message,
                       QMessageBox::Ok, QApplication::activeWindow());
    // A hook takes the place of the modal loop and receives the finished dialog, which has not
    // been shown yet.
    if (FDialogHook)
        FDialogHook(Dialog);
    else
        Dialog.exec();
}
