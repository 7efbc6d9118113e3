/*
 * Decodes the same image data in two ways, through TGIFSubImage and through a step-by-step
 * decoder, and gives both results as a DecodeOutcome for comparison. In ReferenceDecoder, Decode
 * asks NextIndex for one value per pixel; that pops OutputStack or, when the stack is empty, has
 * ExpandCode turn the next code from FetchCode into a run of values. Position, the bit state and
 * the tables live in the object, so one object serves one Decode.
 */
#include "tests/support/ReferenceDecoder.h"

#include <algorithm>
#include <iterator>
#include <memory>

std::vector<int> ReferenceRowOrder(int Height) {
    std::vector<int> Rows;
    int Row = 0, Step = 8, Pass = 0;
    while (int(Rows.size()) < Height) {
        Rows.push_back(Row);
        Row += Step;
        // Moves to the next pass, several times if a low image has no row in some of them: height
        // 5 gives 0, 4, 2, 1, 3.
        while (Row >= Height && int(Rows.size()) < Height) {
            if (Pass > 0) Step /= 2;
            ++Pass;
            Row = Step / 2;
        }
    }
    return Rows;
}

DecodeOutcome DecodeFrame(const Bytes& Data, int Width, int Height, bool Interlaced,
                          int Transparent) {
    // Declared before Image because the OnIssue handler points to it; it is destroyed after the
    // image.
    IssueLog Log;
    TGIFImage Image;
    Log.Attach(Image);
    TGIFSubImage Frame(&Image);
    Frame.Descriptor.Width = uint16_t(Width);
    Frame.Descriptor.Height = uint16_t(Height);
    Frame.Descriptor.PackedFlags = Interlaced ? idInterlaced : 0;
    if (Transparent >= 0) {
        auto* Control = new TGIFGraphicControlExtension(&Frame);
        Frame.ExtensionList->Append(Control);
        Control->ControlBlock.TransparentIndex = uint8_t(Transparent);
        Control->SetHasTransparency(true);
    }
    TMemoryStream Stream(Data);
    Frame.DecodeFrameData(Stream);
    const uint8_t* Pixels = Frame.PixelData.get();
    return {Bytes(Pixels, Pixels + Frame.PixelDataSize),
            Log.Messages,
            int64_t(Data.size()) - Stream.Position(),
            {}};
}

DecodeOutcome ComponentOutcome(const Bytes& Data, int Width, int Height, bool Interlaced,
                               int Transparent) {
    try {
        return DecodeFrame(Data, Width, Height, Interlaced, Transparent);
    } catch (const GIFException& E) {
        return {{}, {}, 0, E.what()};
    }
}

DecodeOutcome ReferenceOutcome(const Bytes& Data, int Width, int Height, bool Interlaced,
                               int Transparent) {
    // Its tables are too large for a test's stack.
    auto Oracle = std::make_unique<ReferenceDecoder>(Data);
    try {
        return Oracle->Decode(Width, Height, Interlaced, uint8_t(std::max(Transparent, 0)));
    } catch (const GIFException& E) {
        // Oracle lives outside the try, so its Position at the failure is still there to count the
        // unread bytes.
        return {{}, {}, int64_t(Data.size()) - Oracle->Position, E.what()};
    }
}

DecodeOutcome ReferenceDecoder::Decode(int Width, int Height, bool Interlaced, uint8_t Fill) {
    DecodeOutcome Result{Bytes(size_t(Width) * size_t(Height), Fill), {}, 0, {}};
    uint8_t Size;
    if (ReadByte(Size)) {
        MinCodeSize = std::min<uint8_t>(Size, 8);
        ResetCode = 1 << MinCodeSize;
        EndCode = ResetCode + 1;
        CodeWidth = MinCodeSize + 1;
        NextFreeCode = ResetCode + 2;
        GrowThreshold = 2 * ResetCode;
        std::vector<int> Rows = ReferenceRowOrder(Height);
        try {
            for (int Row = 0; Row < Height; ++Row) {
                int Y = Interlaced ? Rows[size_t(Row)] : Row;
                for (int X = 0; X < Width; ++X) {
                    int Value = NextIndex();
                    if (Value < 0) throw Stop();
                    Result.Pixels[size_t(Y) * size_t(Width) + size_t(X)] = uint8_t(Value);
                }
            }
        } catch (const Stop&) {
        } catch (...) {
            NextIndex();
            throw;
        }
        // One step beyond the last pixel: with the stack empty it fetches the next code, and an
        // end code there takes Position behind the terminator.
        NextIndex();
    }
    Result.Issues = Issues;
    Result.Unread = int64_t(Input.size()) - Position;
    return Result;
}

bool ReferenceDecoder::ReadByte(uint8_t& Value) {
    if (Position >= int64_t(Input.size())) return false;
    Value = Input[size_t(Position++)];
    return true;
}

int ReferenceDecoder::FetchCode(int Width) {
    // The first answer is a clear code not read from the data, so the tables are set up even when
    // the data does not open with one.
    if (StartPending) {
        StartPending = false;
        return ResetCode;
    }
    if (BitPosition + Width >= BitLimit) {
        if (Exhausted) {
            if (BitPosition >= BitLimit) Issues.push_back(gifmsg::BitBufferUnderrun);
            return -1;
        }
        // The last two bytes move to the front so that a code can span blocks: at bit 35 of 40, 5
        // bits are left and the position becomes 11, with the new data starting at bit 16.
        CodeBuffer[0] = CodeBuffer[BufferBytes - 2];
        CodeBuffer[1] = CodeBuffer[BufferBytes - 1];
        uint8_t Length;
        if (!ReadByte(Length)) return -1;
        int64_t N = Length;
        if (N == 0) {
            TerminatorSeen = Exhausted = true;
        } else {
            int64_t Left = int64_t(Input.size()) - Position;
            if (N > Left) {
                Issues.push_back(gifmsg::PrematureEnd);
                N = Left;
            }
            std::copy_n(Input.begin() + Position, N, CodeBuffer + 2);
            Position += N;
        }
        BufferBytes = int(N) + 2;
        BitPosition = BitPosition - BitLimit + 16;
        BitLimit = (int(N) + 2) * 8;
    }
    // A 12-bit code at bit 21 takes bytes 2 to 4, shifted down by 5 and masked with 0xFFF.
    int S = BitPosition / 8, E = (BitPosition + Width) / 8;
    uint32_t V = CodeBuffer[S];
    if (E > S) V |= uint32_t(CodeBuffer[S + 1]) << 8;
    if (E > S + 1) V |= uint32_t(CodeBuffer[S + 2]) << 16;
    int Code = int((V >> (BitPosition % 8)) & ((1u << Width) - 1));
    BitPosition += Width;
    return Code;
}

void ReferenceDecoder::Push(int Value) {
    if (StackPointer == int(std::size(OutputStack))) RaiseGIFError(gifmsg::CircularTableEntry);
    OutputStack[StackPointer++] = Value;
}

int ReferenceDecoder::ExpandCode() {
    int Code = FetchCode(CodeWidth);
    if (Code < 0) return Code;
    if (Code == ResetCode) {
        for (int i = 0; i < 4096; ++i) {
            PrefixTable[i] = 0;
            SuffixTable[i] = i < ResetCode ? i : 0;
        }
        CodeWidth = MinCodeSize + 1;
        GrowThreshold = 2 * ResetCode;
        NextFreeCode = ResetCode + 2;
        StackPointer = 0;
        // Repeated clear codes count as one; the code after them is returned as it is and adds no
        // table entry.
        do
            Code = FetchCode(CodeWidth);
        while (Code == ResetCode);
        FirstValue = PreviousCode = Code;
        return Code;
    }
    if (Code == EndCode) {
        // Skips the sub-blocks that remain, so Position ends behind the terminator, unless that
        // was read already.
        if (!TerminatorSeen) {
            uint8_t Length;
            while (ReadByte(Length) && Length != 0)
                Position += Length;
            TerminatorSeen = Exhausted = true;
        }
        return -2;
    }
    int Incoming = Code;
    // A code not yet in the table stands for the previous string plus that string's first value.
    // With MinCodeSize 2, code 0 and then code 6 give 0, 0, 0.
    if (Code >= NextFreeCode) {
        Push(FirstValue);
        Code = PreviousCode;
    }
    // Walks from the last value to the first; the stack turns the order round.
    while (Code >= ResetCode) {
        Push(SuffixTable[Code]);
        if (PrefixTable[Code] == Code) RaiseGIFError(gifmsg::CircularTableEntry);
        Code = PrefixTable[Code];
    }
    FirstValue = SuffixTable[Code];
    Push(FirstValue);
    if (NextFreeCode <= 4095) {
        PrefixTable[NextFreeCode] = PreviousCode;
        SuffixTable[NextFreeCode] = FirstValue;
        // With MinCodeSize 2, filling entry 7 makes NextFreeCode 8 and the width 4; growth stops
        // at 12 bits.
        if (++NextFreeCode >= GrowThreshold && GrowThreshold <= 4095) {
            GrowThreshold *= 2;
            ++CodeWidth;
        }
    }
    PreviousCode = Incoming;
    return OutputStack[--StackPointer];
}
