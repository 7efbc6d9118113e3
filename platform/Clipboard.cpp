#include "platform/Clipboard.h"

#include "platform/SysUtils.h"

#include <map>
#include <mutex>

namespace {
struct TFormatRegistry {
    std::mutex Lock;
    std::map<std::string, uint16_t> ByName; // lower-case name
    std::map<uint16_t, std::string> ById;
    uint16_t NextId = 0xC000;
};

TFormatRegistry& Formats() {
    static TFormatRegistry Instance;
    return Instance;
}
} // namespace

uint16_t RegisterClipboardFormat(const std::string& Name) {
    if (Name.empty()) return 0;
    auto& R = Formats();
    std::lock_guard<std::mutex> Guard(R.Lock);
    std::string Key = AsciiLowerCase(Name);
    auto It = R.ByName.find(Key);
    if (It != R.ByName.end()) return It->second;
    if (R.NextId == 0xFFFF) return 0;
    uint16_t Id = R.NextId++;
    R.ByName[Key] = Id;
    R.ById[Id] = Name;
    return Id;
}

std::string GetClipboardFormatName(uint16_t Format) {
    auto& R = Formats();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.ById.find(Format);
    return It == R.ById.end() ? std::string() : It->second;
}
