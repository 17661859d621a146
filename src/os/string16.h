// UTF-16 strings of the control interface and their conversion to and from UTF-8.
// Stateless; any thread.
#ifndef VANTRIX_OS_STRING16_H
#define VANTRIX_OS_STRING16_H

#include <string>

namespace android {

using String16 = std::u16string;

// Invalid UTF-8 bytes become U+FFFD.
String16 Utf8ToString16(const std::string &text);
// Unpaired surrogates become U+FFFD.
std::string String16ToUtf8(const String16 &text);

}  // namespace android

#endif  // VANTRIX_OS_STRING16_H
