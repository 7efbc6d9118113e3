// Rectangles and integer arithmetic of the platform layer.
#pragma once

#include <cstdint>

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Right and bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
    return {Left, Top, Right, Bottom};
}

// Dest becomes the overlap of the two; an empty overlap gives (0,0,0,0) and false.
bool IntersectRect(TRect& Dest, const TRect& A, const TRect& B);
bool EqualRect(const TRect& A, const TRect& B);

// Number * Numerator / Denominator with a 64-bit intermediate, rounded half away from zero;
// -1 for a zero denominator or a result outside 32 bits.
int MulDiv(int Number, int Numerator, int Denominator);
