#pragma once

#include <string>

class UISessionClientBase;

// The bridge's question to the modem: "alarm leds", and what its reply says.

// 1 when the modem's LEDs say green, else 0. A lost session, or a modem that
// has not given its whole reply 10 s after the request went, raises
// NotConnectedException.
int probeModemStatus(UISessionClientBase& session);

// The modem status that a reply to "alarm leds" gives: 1 when its second word,
// commas counting as blanks, is exactly "Green"; 0 otherwise.
int modemStatusFromReply(std::string reply);
