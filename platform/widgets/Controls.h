// Controls of the host framework, backed by Qt widgets: the base every control shares and the
// focusable kind that takes part in the form's tab order.
#pragma once

#include "platform/Classes.h"
#include "platform/Graphics.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <string>

class TForm;

// Both hand a failure to the application's default exception handling; the second does so
// once the current event has been handled.
void HandleHandlerFailure(std::exception_ptr Failure);
void HandleExceptionLater(std::exception_ptr Failure);

// Runs an event handler; a failure goes to the application's default exception handling, as
// no exception may cross Qt's event loop.
template <class F> void RunHandler(F&& Handler) {
    try {
        Handler();
    } catch (...) {
        HandleHandlerFailure(std::current_exception());
    }
}

class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // Positions relative to the parent form's client area.
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }

    bool Visible() const;
    void SetVisible(bool Value);
    TForm* Parent() const { return FParent; }
    // The Qt widget that shows the control; null once Qt has destroyed it.
    QWidget* Handle() const { return FHandle; }

protected:
    // The form takes the widget as a child of its client area; the control deletes it.
    TControl(TForm* AParent, QWidget* AHandle);

private:
    TForm* FParent;
    QPointer<QWidget> FHandle;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
};

// A control that can take the focus: it has a place in its form's tab order.
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    // The place in the form's tab order, 0 first. Setting it moves the others along.
    int TabOrder() const;
    void SetTabOrder(int Value);
    bool TabStop() const;
    void SetTabStop(bool Value);
    bool Focused() const;
    void SetFocus();

protected:
    // Appended at the end of the form's tab order.
    TWinControl(TForm* AParent, QWidget* AHandle);
};
