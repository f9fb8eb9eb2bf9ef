#pragma once
// Telling the person who started the program why it could not start, when
// there is no page to tell it on.

#include <string>

namespace orl::platform {

// Writes the sentence to standard error, then shows it where a person at
// the screen sees it and waits until they close it: a message box on
// Windows; on Linux, in a graphical session, the first of zenity, kdialog
// and xmessage found on PATH (nothing more when there is none).
void showStartFailure(const std::string& sentence);

}  // namespace orl::platform
