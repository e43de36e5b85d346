#pragma once

// Conversions between the texts the program handles: container names and
// paths in the Russian edition's narrow code page (Windows-1251), the message
// table's UTF-16, and the UTF-8 of Linux file names and terminals.

#include <string>

namespace patcher {

std::string Cp1251ToUtf8(const std::string& text);
// Characters Windows-1251 cannot hold become '?'.
std::string Utf8ToCp1251(const std::string& text);
std::string Utf16ToUtf8(const char16_t* text);
// Each Windows-1251 byte as its one UTF-16 unit: the names the wide Windows
// calls take, whatever the system's ANSI code page is.
std::u16string Cp1251ToUtf16(const std::string& text);

// Lower-cases a zero-terminated Windows-1251 name in place, as CharLowerA does
// under that code page: ASCII A-Z and the Cyrillic capitals; every other byte
// stays.
void LowerCaseCp1251(char* name);

}  // namespace patcher
