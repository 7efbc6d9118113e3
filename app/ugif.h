// The player's main form: an image area, "Gif abspielen" and the close button.
#pragma once

#include "platform/widgets/Buttons.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/ExtCtrls.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/StdCtrls.h"

#include <memory>
#include <string>
#include <vector>

class TGIFImage;
class TGIFPainter;

// The playback speeds + and - step between, in percent.
inline constexpr int MinPlaybackSpeed = 25;
inline constexpr int MaxPlaybackSpeed = 400;

class Tfgif : public TForm {
public:
    Tfgif();

    std::unique_ptr<TBitBtn> BitBtn1;
    std::unique_ptr<TButton> Button1;
    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TOpenDialog> OpenDialog1;
    std::unique_ptr<TSaveDialog> SaveDialog1;

    void Button1Click(TObject* Sender);
    // The first time the form shows it plays the file named on the command line, if any.
    void FormShow(TObject* Sender);
    void FormDropFiles(TObject* Sender, const std::vector<std::string>& Files);
    // Ctrl+C copies the picture shown, Ctrl+V plays the picture on the clipboard, Ctrl+O opens
    // a file, Ctrl+S saves what is shown; P pauses and resumes, Right and Left step while
    // paused, + and - double and halve the speed.
    void FormShortCut(TShortCut Key, bool& Handled);
    void CopyPicture();
    void PastePicture();
    void OpenPicture();
    void SavePicture();

    // Loads a GIF, or any other picture as a one-frame GIF, and plays it. A failure raises, and
    // the picture shown stays.
    void PlayFile(const std::string& FileName);

    // Playback of the picture shown; all do nothing without an animation playing.
    bool Paused() const;
    void PausePlayback();
    void ResumePlayback();
    // One frame on (Direction 1) or back (-1) while paused; false when nothing was stepped.
    bool StepFrame(int Direction);
    // Doubles (Faster) or halves the image's PlaybackSpeed within the limits above.
    void ChangeSpeed(bool Faster);
    // The index of the frame the animation showed last, -1 before the first.
    int ShownFrame() const { return FShownFrame; }

private:
    TGIFImage* ShownGIF() const;
    TGIFPainter* Painter() const;
    // Takes the new image's painter events, before it first plays.
    void Follow(TGIFImage& Image);
    void PlayImage(std::unique_ptr<TGIFImage> Image);

    bool FShownOnce = false;
    int FShownFrame = -1;
    // Stepping back replays the pass without waits up to this frame, then holds.
    int FSeekFrame = -1;
    bool FSeeking = false; // the replay has begun
};

extern Tfgif* fgif;
