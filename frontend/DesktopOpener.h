// Opening a decoded file as the desktop does, for the desktop program.
#pragma once

#include <string>

// Starts xdg-open on the path, detached, in the current directory; fits Interface::setOpener.
void openWithDesktop(const std::string& path);
