// The message files the trimmer's tests are made of.
#pragma once

#include <string>

namespace trim::testing {

// One message as the door stores it: a header line and three text lines.
inline std::string Message(int n) {
  return "caller" + std::to_string(n) + "    03-14-96  09:05:07" + (n % 2 ? "14" : " 9") +
         "\r\nmessage " + std::to_string(n) + "\r\n\r\nthe end of " + std::to_string(n) + "\r\n";
}

// Messages `first` to `last`, oldest first.
inline std::string Messages(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += Message(n);
  return text;
}

}  // namespace trim::testing
