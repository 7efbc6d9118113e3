/*
 * Drives the form from the Qt event loop and reports what it drew. A zero-delay timer starts
 * playback, then a repeating timer grabs the image control until two successive grabs differ or
 * the patience runs out. Both callbacks share one TProbe, which the captured shared_ptr keeps
 * alive after StartSelfCheckIfAsked returns.
 */
#include "app/SelfCheck.h"

#include "app/ugif.h"
#include "gif/GIFImage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int PollMs = 10;
constexpr int PatienceMs = 5000;

struct TProbe {
    QString OutputFile;
    int LingerMs = 0;
    QElapsedTimer Clock;
    QImage Shown;
    int Changes = 0;
};

int PainterCount() {
    auto* Image = dynamic_cast<TGIFImage*>(fgif->Image1->Picture()->Graphic());
    if (Image == nullptr) return 0;
    int Count = Image->PainterList.LockList()->Count();
    Image->PainterList.UnlockList();
    return Count;
}

void Report(TProbe& Probe) {
    Probe.Shown.save(Probe.OutputFile, "BMP");
    std::printf("probe: changes=%d painters=%d\n", Probe.Changes, PainterCount());
    std::fflush(stdout);
    QTimer::singleShot(Probe.LingerMs, qApp, [] { fgif->Close(); });
}

// One look at the image area; true once the report is out.
bool Look(TProbe& Probe) {
    QImage Now = fgif->Image1->Handle()->grab().toImage();
    // The first grab is only the baseline. If the second differs, Changes becomes 1 and polling
    // ends, so it never exceeds 1; a still picture reports 0 after about 5000 ms.
    if (!Probe.Shown.isNull() && Now != Probe.Shown) ++Probe.Changes;
    Probe.Shown = Now;
    if (Probe.Changes == 0 && Probe.Clock.elapsed() < PatienceMs) return false;
    Report(Probe);
    return true;
}

} // namespace

void StartSelfCheckIfAsked() {
    const char* Output = std::getenv("GIFPLAYER_PROBE");
    if (Output == nullptr || *Output == 0) return;
    auto Probe = std::make_shared<TProbe>();
    Probe->OutputFile = QString::fromLocal8Bit(Output);
    // Text that does not start with a number gives 0, the same as leaving it unset.
    if (const char* Linger = std::getenv("GIFPLAYER_PROBE_LINGER_MS"))
        Probe->LingerMs = std::atoi(Linger);
    Application->SetDialogHook([](QMessageBox& Dialog) {
        std::printf("dialog: %s\n", Dialog.text().toUtf8().constData());
        std::fflush(stdout);
    });
    // Queued because main enters the event loop only after this function returns.
    QTimer::singleShot(0, qApp, [Probe] {
        if (ParamCount() == 0) static_cast<QAbstractButton*>(fgif->Button1->Handle())->click();
        Probe->Clock.start();
        auto* Poll = new QTimer(qApp);
        QObject::connect(Poll, &QTimer::timeout, [Probe, Poll] {
            if (Look(*Probe)) Poll->stop();
        });
        Poll->start(PollMs);
    });
}
