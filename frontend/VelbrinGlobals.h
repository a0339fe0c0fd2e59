// Process-wide state of the front end: the message catalogue, the cancel flag, the progress value
// and the one Interface every decode job hands to the engine.
#pragma once

#include <atomic>

class Interface;

// Registers every message key with its string id and makes the string table the catalogue's
// source of texts. Called first at start-up; calling it again changes nothing.
void registerMessages();

// Set by the user's cancel, cleared when the front end is idle again; read without a lock by the
// thread that decodes, whose next progress report then throws CancelError.
extern std::atomic<bool> gCancelFlag;
// The running job's last progress report in percent, for a window's timer to show.
extern std::atomic<double> gProgressValue;

// Used only by the thread that decodes.
Interface& velbrinInterface();
