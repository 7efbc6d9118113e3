// Restores a global setting when a test ends, however it ends.
#pragma once

template <class T> struct SettingGuard {
    T& Setting;
    T Saved;
    explicit SettingGuard(T& S) : Setting(S), Saved(S) {}
    ~SettingGuard() { Setting = Saved; }
    SettingGuard(const SettingGuard&) = delete;
    SettingGuard& operator=(const SettingGuard&) = delete;
};
