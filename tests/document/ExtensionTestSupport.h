// Byte fixtures and a frame to hang extensions on, shared by the extension tests.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes& P : Parts)
        Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

inline Bytes Comment(const std::string& Text) {
    return GIFBuilder().Comment(Text).Data();
}

inline Bytes ControlBytes(uint8_t Flags, uint16_t Delay, uint8_t Transparent) {
    return GIFBuilder().GraphicControl(Flags, Delay, Transparent).Data();
}

// 0x21 0xFF, the block size byte, the identifier bytes as given, the sub-blocks, 0.
inline Bytes AppBlock(uint8_t Size, const std::string& Ident, const std::vector<Bytes>& Blocks) {
    Bytes Out{0x21, 0xFF, Size};
    Out.insert(Out.end(), Ident.begin(), Ident.end());
    for (const Bytes& B : Blocks) {
        Out.push_back(uint8_t(B.size()));
        Out.insert(Out.end(), B.begin(), B.end());
    }
    Out.push_back(0);
    return Out;
}

inline Bytes LoopBytes(uint16_t Count) {
    return AppBlock(11, "NETSCAPE2.0", {{1, uint8_t(Count), uint8_t(Count >> 8)}});
}

// A plain text extension with a zero grid (length byte 12) and the given lines.
inline Bytes TextBytes(const std::vector<std::string>& Lines) {
    Bytes Out{0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const std::string& L : Lines) {
        Out.push_back(uint8_t(L.size()));
        Out.insert(Out.end(), L.begin(), L.end());
    }
    Out.push_back(0);
    return Out;
}

inline Bytes Saved(TGIFItem& Item) {
    TMemoryStream Out;
    Item.SaveToStream(Out);
    return Out.Bytes();
}

inline std::string KindName(TGIFExtension* E) {
    if (dynamic_cast<TGIFGraphicControlExtension*>(E)) return "control";
    if (dynamic_cast<TGIFCommentExtension*>(E)) return "comment";
    if (dynamic_cast<TGIFTextExtension*>(E)) return "text";
    if (dynamic_cast<TGIFAppExtNSLoop*>(E)) return "loop";
    if (dynamic_cast<TGIFUnknownAppExtension*>(E)) return "unknown-app";
    return "other";
}

inline void ExpectGIFError(const std::function<void()>& Action, const std::string& Message) {
    try {
        Action();
        ADD_FAILURE() << "expected GIFException \"" << Message << "\"";
    } catch (const GIFException& E) {
        EXPECT_EQ(E.Message(), Message);
    }
}

// An image with one frame (not in the image's frame list) and its issue log.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override { Issues.Attach(Image); }
    void LoadRun(TStream& Stream) { Frame->ExtensionList->LoadFromStream(Stream, Frame.get()); }
    void GiveFrameColors(int Count) {
        TMemoryStream Table(Bytes(size_t(Count) * 3, 0x40));
        Frame->ColorTable->ReadTable(Table, Count);
    }

    TGIFImage Image;
    std::unique_ptr<TGIFSubImage> Frame = std::make_unique<TGIFSubImage>(&Image);
    IssueLog Issues;
};
