/*
 * Clips rectangles and scales integers, reporting an empty or unrepresentable result by value.
 */
#include "platform/Types.h"

#include <algorithm>
#include <limits>

bool IntersectRect(TRect& Dest, const TRect& A, const TRect& B) {
    // Built in a local first, so Dest may be the same object as A or B.
    TRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
            std::min(A.Bottom, B.Bottom)};
    if (R.IsEmpty()) {
        Dest = TRect{};
        return false;
    }
    Dest = R;
    return true;
}

bool EqualRect(const TRect& A, const TRect& B) {
    return A == B;
}

int MulDiv(int Number, int Numerator, int Denominator) {
    if (Denominator == 0) return -1;
    int64_t Product = int64_t(Number) * Numerator;
    bool Negative = (Product < 0) != (Denominator < 0);
    uint64_t P = Product < 0 ? uint64_t(-Product) : uint64_t(Product);
    uint64_t D = Denominator < 0 ? uint64_t(-int64_t(Denominator)) : uint64_t(Denominator);
    // Half the divisor is added to the magnitude: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives
    // -4.
    uint64_t Q = (P + D / 2) / D;
    // The negative range reaches one further, to -2147483648.
    if (Q > uint64_t(std::numeric_limits<int>::max()) + (Negative ? 1 : 0)) return -1;
    return Negative ? int(-int64_t(Q)) : int(Q);
}
