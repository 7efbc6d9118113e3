// The component's fixed messages, each named once.
#pragma once

namespace gifmsg {
// ReadExact raises this when a stream yields fewer bytes than asked for, whereas ReadByte answers
// 0 instead and lets its caller go on.
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* InvalidColorIndex = "Invalid color index";
inline constexpr const char* ColorTableEmpty = "Color table is empty";
// A GIF colour table holds at most 256 entries, because pixel indices are at most 8 bits wide.
inline constexpr const char* ColorTableOverflow = "Color table overflow";
// A GIF opens with the three letters GIF and then three version characters, 87a or 89a, so the
// version and the signature can fail separately.
inline constexpr const char* UnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* InvalidTrailer = "Invalid Image trailer";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* InvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* ExtensionMismatch =
    "Internal error: Extension Instance does not match Extension Label";
// Raised while loading an application extension whose identifier block is shorter than 10 bytes.
// Sizes of 10, 11 and above pass this check.
inline constexpr const char* UnsupportedAppBlockSize =
    "Unsupported Application Extension block size";
// The loop extension raises this for a sub-block too short for its value: a loop count needs a
// length of at least 3 and a buffer size at least 5, the identifier byte included.
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* WidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* HeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* ExceedsScreen = "Image exceeds Logical Screen size";
// The upper bound is the largest value of an unsigned 16-bit file field, 2^16 - 1.
inline constexpr const char* WidthOutOfRange = "Image width out of range (0 to 65535)";
inline constexpr const char* HeightOutOfRange = "Image height out of range (0 to 65535)";
inline constexpr const char* ExceedsMaxPixels = "Image exceeds maximum pixel count";
inline constexpr const char* InvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* ImageEmpty = "Image is empty";
inline constexpr const char* UnsupportedObject = "Object type not supported for operation";
// A GIF frame uses its local table if it has one and the global table otherwise, so both must be
// absent for this to apply.
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* CircularTableEntry = "Circular decoder table entry";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* ColorNotInTable = "Color not in color table";
inline constexpr const char* InvalidStreamOperation = "Invalid stream operation";
inline constexpr const char* InvalidReductionMethod = "Invalid reduction method";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* InvalidImageDimensions = "Invalid image dimensions";
inline constexpr const char* ImageHasNoDIB = "Image has no DIB";
inline constexpr const char* DIBAllocationFailed = "Failed to allocate memory for GIF DIB";
// German for a row index out of range. The text holds a non-ASCII letter, so the encoding of the
// source and of the build decides its bytes.
inline constexpr const char* ScanlineRange = "Bereichsüberschreitung bei Zeilenindex";
// German for a clipboard format that is not supported.
inline constexpr const char* ClipboardFormatUnsupported =
    "Format der Zwischenablage wird nicht unterstützt";
inline constexpr const char* ClipboardStoreFailed = "Failed to store GIF on clipboard";
// Raised where a path needs a piece the component does not have yet.
inline constexpr const char* NotAvailable = "Operation not available in this build";

// Progress messages.
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* Optimizing = "Optimizing...";
} // namespace gifmsg
