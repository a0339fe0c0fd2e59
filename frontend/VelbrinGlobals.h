// Process-wide set-up of the front end: the message catalogue.
#pragma once

// Registers every message key with its string id and makes the string table the catalogue's
// source of texts. Called first at start-up; calling it again changes nothing.
void registerMessages();
