// The button with a glyph and a stock kind.
#pragma once

#include "platform/widgets/StdCtrls.h"

// The stock kinds the program uses.
enum TBitBtnKind : uint8_t { bkCustom, bkClose };

// The stock caption of the close button.
inline constexpr const char* SCloseButton = "S&chließen";

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TForm* AParent);

    TBitBtnKind Kind() const { return FKind; }
    // A stock kind brings its caption and glyph.
    void SetKind(TBitBtnKind Value);
    // bkClose closes the parent form after OnClick.
    void Click() override;

private:
    TBitBtnKind FKind = bkCustom;
};
