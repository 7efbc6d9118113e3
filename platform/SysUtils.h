// Objects and exceptions of the platform layer.
#pragma once

#include <exception>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// Each platform failure has its own type so callers can tell them apart.
#define PLATFORM_EXCEPTION(Name, Base)                                                             \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

PLATFORM_EXCEPTION(EAbort, Exception)
PLATFORM_EXCEPTION(EConvertError, Exception)
PLATFORM_EXCEPTION(EOutOfMemory, Exception)
PLATFORM_EXCEPTION(EOutOfResources, Exception)
PLATFORM_EXCEPTION(EInvalidGraphic, Exception)
PLATFORM_EXCEPTION(EInvalidGraphicOperation, Exception)
PLATFORM_EXCEPTION(EListError, Exception)
PLATFORM_EXCEPTION(EStreamError, Exception)
PLATFORM_EXCEPTION(EReadError, EStreamError)
PLATFORM_EXCEPTION(EWriteError, EStreamError)
PLATFORM_EXCEPTION(EFOpenError, EStreamError)
PLATFORM_EXCEPTION(EFCreateError, EStreamError)

#undef PLATFORM_EXCEPTION

// The standard text of an out-of-system-resources failure.
inline constexpr const char* SOutOfResources = "Systemressourcen erschöpft.";

// Runs Action and turns std::bad_alloc into EOutOfMemory, as the platform's allocator does.
template <class F> decltype(auto) GuardAllocation(F&& Action) {
    try {
        return Action();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}

// Lower-cases ASCII letters only: file extensions and format names are compared this way.
std::string AsciiLowerCase(std::string Text);
std::string AsciiUpperCase(std::string Text);
